// The chat object's small queries on users and rooms (presence is in
// store/chat/presence.h, events in store/chat/room_events.h).
//
// Each runs one statement (two for the writes) on the caller's open
// connection and keeps nothing. Values reach SQL as bound parameters.
// Database failures pass through unchanged.
#ifndef CORVALO_STORE_CHAT_CHAT_LOOKUPS_H_
#define CORVALO_STORE_CHAT_CHAT_LOOKUPS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/date_time.h"
#include "db/connection.h"

namespace corvalo::store {

// The user number of the user with exactly this name (no wildcards), -1 when none.
int32_t FindUserId(db::Connection& connection, std::string_view user_name);

// The user's USERNAME, "" when there is no such user.
std::string FindUserName(db::Connection& connection, int32_t id_user);

// The largest event number linked to the room, 0 when none.
int32_t LastChatId(db::Connection& connection, int32_t id_room);

// The room's DATE_LASTEVENT. Fails for a missing room (DbError) and for a
// null date (invalid use of null).
automation::DateTime RoomLastEvent(db::Connection& connection, int32_t id_room);

// The next number of `column` in `table`: one more than the largest value it
// holds or ever held (store/schema/next_id.h), 1 for a column never used;
// nothing is taken. Overflow error at the 32-bit limit. Table and column must be plain
// names (letters, digits, underscores), else an invalid-argument error.
int32_t NextCounter(db::Connection& connection, std::string_view table, std::string_view column);

// Adds a USERS row under the next user number, taken and written in one
// ChatWrite; empty details are stored as nulls. Returns the number.
int32_t AddUser(db::Connection& connection, std::string_view user_name, std::string_view last_name,
                std::string_view first_name, std::string_view email);

// The user's EMAIL, "" when null or when there is no such user.
std::string FindUserEmail(db::Connection& connection, int32_t id_user);

// FIRSTNAME + " " + LASTNAME when neither is null, else USERNAME; "" when
// there is no such user.
std::string FindIdentity(db::Connection& connection, int32_t id_user);

// Deletes the user's USERS row; fails (DbError) when there is none.
void DeleteUser(db::Connection& connection, int32_t id_user);

// Whether the user with exactly this name has a presence row in any room.
bool IsPresentInSomeRoom(db::Connection& connection, std::string_view user_name);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_CHAT_LOOKUPS_H_
