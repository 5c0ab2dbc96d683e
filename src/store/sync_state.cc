/*
 * Reads what one visitor needs to know of a room in a single query, then fills the state only as
 * far as the visitor's presence allows. An absent visitor gets an empty list, one on break the
 * list alone, one taking part also the newest event number and the room stamp.
 */
#include "store/sync_state.h"

#include "db/recordset.h"

namespace corvalo::store {

using automation::Variant;

// Needs a state whose visitor is taking part; otherwise neither the stamp nor an error was set.
automation::DateTime SyncState::RoomStamp() const {
  if (room_stamp_error) std::rethrow_exception(room_stamp_error);
  return *room_stamp;
}

SyncState ReadSyncState(db::Connection& connection, int32_t id_room, std::string_view user_name) {
  SyncState state;
  // One statement: the room's presence rows, each carrying the room's newest
  // event number and presence stamp (subqueries the engines evaluate once).
  auto rows = connection.Query(
      "SELECT ROOM_CHATUSER.ID_USER, ROOM_CHATUSER.DATE_LASTVISIT, ROOM_CHATUSER.PAUSE, USERS.USERNAME,"
      " (SELECT MAX(ID_CHAT) FROM ROOM_CHAT WHERE ID_ROOM = ?), (SELECT DATE_LASTEVENT FROM ROOM WHERE ID_ROOM = ?)"
      " FROM ROOM_CHATUSER LEFT JOIN USERS ON USERS.ID_USER = ROOM_CHATUSER.ID_USER"
      " WHERE ROOM_CHATUSER.ID_ROOM = ? ORDER BY ROOM_CHATUSER.ID_USER DESC",
      {Variant(id_room), Variant(id_room), Variant(id_room)});
  Variant newest;
  Variant stamp;
  for (bool first = true; !rows->Eof(); rows->MoveNext(), first = false) {
    const Variant name = rows->Field(size_t{3});
    // An exact comparison; a presence row without a user has a null name and matches nobody, yet
    // is listed.
    if (!name.IsNull() && name.ToText() == user_name) {
      state.visitor = rows->Field(size_t{2}).IsNull() ? Presence::kTakingPart : Presence::kOnBreak;
    }
    state.present.push_back({rows->Field(size_t{0}).ToInt32(), rows->Field(size_t{1}).ToDate()});
    if (first) {
      newest = rows->Field(size_t{4});
      stamp = rows->Field(size_t{5});
    }
  }
  rows.reset();
  if (state.visitor == Presence::kAbsent) {
    state.present.clear();
    return state;
  }
  if (state.visitor != Presence::kTakingPart) return state;
  // MAX is null in a room without events, giving 0.
  state.newest = newest.IsNull() ? 0 : newest.ToInt32();
  try {
    state.room_stamp = stamp.ToDate();  // null for no such room
  } catch (const std::exception&) {
    // Kept so that the failure surfaces only when RoomStamp is called.
    state.room_stamp_error = std::current_exception();
  }
  return state;
}

}  // namespace corvalo::store
