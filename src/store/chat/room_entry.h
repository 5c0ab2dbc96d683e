// Room entry: the first change of a visit, in one ChatWrite. The visitor is
// found by user name or registered, refused while that name is present in
// the room, placed in the room, and the entering event is stored; either all
// of it happens or none of it.
#ifndef CORVALO_STORE_CHAT_ROOM_ENTRY_H_
#define CORVALO_STORE_CHAT_ROOM_ENTRY_H_

#include <cstdint>
#include <string>

#include "automation/date_time.h"
#include "db/connection.h"
#include "store/chat/chat_write.h"

namespace corvalo::store {

struct EntryRequest {
  int32_t id_room = 0;
  std::string user_name;
  std::string last_name;
  std::string first_name;
  std::string email;
  // How many earlier events the visitor sees (-1: the whole history, no index).
  int32_t shown_before_entry = -1;
  std::string event_text;      // the entering event's text
  int32_t max_kept = -1;       // the room's pruning limit, -1 for none
  VisitorCheck visitor_check;  // refused: kNoVisitor, and nothing is written
};

enum class EntryOutcome { kEntered = 0, kNoSuchRoom = 1, kNameInUse = 2, kNoVisitor = 3 };

struct EntryResult {
  EntryOutcome outcome = EntryOutcome::kEntered;
  int32_t id_user = -1;
  // The lowest event number the visitor's list shows: the event
  // `shown_before_entry` places before the end of the room's events, one past
  // the newest for 0, -1 for a room without events; 0 when the whole history
  // is shown.
  int32_t first_index = 0;
};

// A registered visitor's non-empty details replace stored ones that differ
// (a null one stays null); a new visitor is registered with them. A visitor
// whose display name is that of another user present in the room is
// refused as a name in use, so that nobody can pass for someone else.
EntryResult EnterRoom(db::Connection& connection, const EntryRequest& request, const Clock& clock);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_ROOM_ENTRY_H_
