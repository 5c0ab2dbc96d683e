// What a chat window's heartbeat needs to know about its visitor and its
// room: read from the database in one statement (ReadRoomState), or from the
// room's state held in memory (store/chat/held_room_states.h), and then decided
// for the visitor (SyncStateOf) the same way.
#ifndef CORVALO_STORE_CHAT_SYNC_STATE_H_
#define CORVALO_STORE_CHAT_SYNC_STATE_H_

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/date_time.h"
#include "automation/variant.h"
#include "db/connection.h"
#include "store/chat/presence.h"

namespace corvalo::store {

// A room as every visitor's heartbeat sees it.
struct RoomState {
  struct Row {
    int32_t id_user;
    automation::DateTime last_visit;
    bool on_break;
    std::optional<std::string> user_name;   // nullopt: no USERS row
    int32_t entry_floor = 0;                // the user's ENTRY_FLOOR in the room, 0 when none
    std::optional<std::string> first_name;  // the USERS row's, nullopt for a null column
    std::optional<std::string> last_name;
  };
  // Every presence row, by descending user number.
  std::vector<Row> present;
  // The rows of `present` (indexes) in the orders the database gives, with
  // its collation: as the user list shows them (ListPresentUsers) and by
  // user name (the lobby's).
  std::vector<uint32_t> by_names;
  std::vector<uint32_t> by_user_name;
  // Read only while there is a presence row: the room's largest event number
  // (null when none) and its presence stamp (null when none, or no such room).
  automation::Variant newest;
  automation::Variant stamp;
  // How often the room's stored events were changed or removed
  // (ROOM_EVENT_EDIT), 0 when never; read while there is a presence row.
  int32_t edits = 0;
};

struct SyncState {
  // The visitor's presence in the room (found by exact user name).
  Presence visitor = Presence::kAbsent;
  // The visitor's number and last visit in the room, while present.
  int32_t visitor_id = -1;
  std::optional<automation::DateTime> visitor_last_visit;
  // Every presence row of the room by descending user number: who may have
  // timed out. Empty when the visitor is absent.
  struct Row {
    int32_t id_user;
    automation::DateTime last_visit;
  };
  std::vector<Row> present;
  // Only while the visitor takes part: the room's largest event number (0
  // when none) and its presence stamp.
  int32_t newest = 0;
  int32_t edits = 0;  // RoomState::edits: a list showing another count is reloaded
  std::optional<automation::DateTime> room_stamp;
  // Why the stamp could not be read (no such room, a null stamp: invalid use
  // of Null); rethrown
  // by RoomStamp so that the page fails where it uses it.
  std::exception_ptr room_stamp_error;

  // The room's presence stamp; throws what reading it threw.
  automation::DateTime RoomStamp() const;
};

// The room's state, in one statement. DbError on a failure.
RoomState ReadRoomState(db::Connection& connection, int32_t id_room);

// What the heartbeat of the visitor named `user_name` knows from `room`.
SyncState SyncStateOf(const RoomState& room, std::string_view user_name);

// The room's presence rows as ListPresentUsers gives them, in its order.
std::vector<PresentUser> PresentUsersOf(const RoomState& room);

// SyncStateOf(ReadRoomState(...)).
SyncState ReadSyncState(db::Connection& connection, int32_t id_room, std::string_view user_name);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_SYNC_STATE_H_
