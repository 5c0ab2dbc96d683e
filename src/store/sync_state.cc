#include "store/sync_state.h"

#include "db/recordset.h"

namespace corvalo::store {

using automation::Variant;

automation::DateTime SyncState::RoomStamp() const {
  if (room_stamp_error) std::rethrow_exception(room_stamp_error);
  return *room_stamp;
}

SyncState ReadSyncState(db::Connection& connection, int32_t id_room, std::string_view user_name) {
  SyncState state;
  {
    auto rows = connection.Query(
        "SELECT ROOM_CHATUSER.ID_USER, ROOM_CHATUSER.DATE_LASTVISIT, ROOM_CHATUSER.PAUSE, USERS.USERNAME"
        " FROM ROOM_CHATUSER LEFT JOIN USERS ON USERS.ID_USER = ROOM_CHATUSER.ID_USER"
        " WHERE ROOM_CHATUSER.ID_ROOM = ? ORDER BY ROOM_CHATUSER.ID_USER DESC",
        {Variant(id_room)});
    for (; !rows->Eof(); rows->MoveNext()) {
      const Variant name = rows->Field(size_t{3});
      if (!name.IsNull() && name.ToText() == user_name) {
        state.visitor = rows->Field(size_t{2}).IsNull() ? Presence::kTakingPart : Presence::kOnBreak;
      }
      state.present.push_back({rows->Field(size_t{0}).ToInt32(), rows->Field(size_t{1}).ToDate()});
    }
  }
  if (state.visitor == Presence::kAbsent) {
    state.present.clear();
    return state;
  }
  if (state.visitor != Presence::kTakingPart) return state;
  auto room = connection.Query(
      "SELECT (SELECT MAX(ID_CHAT) FROM ROOM_CHAT WHERE ID_ROOM = ?), (SELECT DATE_LASTEVENT FROM ROOM WHERE ID_ROOM = "
      "?)",
      {Variant(id_room), Variant(id_room)});
  const Variant newest = room->Field(size_t{0});
  state.newest = newest.IsNull() ? 0 : newest.ToInt32();
  try {
    state.room_stamp = room->Field(size_t{1}).ToDate();  // null for no such room
  } catch (const std::exception&) {
    state.room_stamp_error = std::current_exception();
  }
  return state;
}

}  // namespace corvalo::store
