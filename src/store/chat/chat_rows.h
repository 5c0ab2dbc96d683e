// The row writes the chat's changes are made of. Internal to the store:
// each runs inside a ChatWrite that its caller holds, and none commits.
// Numbers are bound as integers and texts as parameters; database failures
// (a violated key, a text longer than its column) pass through as DbErrors.
#ifndef CORVALO_STORE_CHAT_CHAT_ROWS_H_
#define CORVALO_STORE_CHAT_CHAT_ROWS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/date_time.h"
#include "db/connection.h"
#include "store/chat/event_code.h"
#include "store/chat/new_event.h"

namespace corvalo::store {

// Adds a USERS row under the next user number; empty details are stored as
// nulls. Returns the number.
int32_t InsertUserRow(db::Connection& connection, std::string_view user_name, std::string_view last_name,
                      std::string_view first_name, std::string_view email);

// Stamps the room's presence time (DATE_LASTEVENT), which every window's
// heartbeat compares to know that the user list changed. Returns false, and
// changes nothing, when there is no such room.
bool StampRoom(db::Connection& connection, int32_t id_room, automation::DateTime now);

// Adds the user's presence row, taking part, last visit `now`. DbError when
// the user already has one in the room.
void InsertPresence(db::Connection& connection, int32_t id_room, int32_t id_user, automation::DateTime now);

// Fixes the lowest event number the user may see in the room (replacing one
// left from an earlier visit); ClearEntryFloor drops it when the user leaves.
void SetEntryFloor(db::Connection& connection, int32_t id_room, int32_t id_user, int32_t first_id_chat);
void ClearEntryFloor(db::Connection& connection, int32_t id_room, int32_t id_user);

// Sets or clears the user's break in the room; false when there is no presence row.
bool SetBreak(db::Connection& connection, int32_t id_room, int32_t id_user, bool on_break);

// Sets the user's last visit in the room; a missing presence row is no failure.
void StampVisit(db::Connection& connection, int32_t id_room, int32_t id_user, automation::DateTime now);

// Stores the event under the next event number with its room link (and the
// poster's address when it has one), and returns the number.
int32_t InsertEvent(db::Connection& connection, const NewEvent& event, automation::DateTime now);

// Deletes the oldest events of the room (by time, then number) so that
// `max_kept` remain; `newest` is the event just stored. -1 keeps everything.
void PruneRoom(db::Connection& connection, int32_t id_room, int32_t max_kept, int32_t newest);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_CHAT_ROWS_H_
