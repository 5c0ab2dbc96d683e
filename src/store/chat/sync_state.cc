/*
 * Takes a snapshot of a room's presence rows and room-wide values, then derives from it what one
 * visitor's heartbeat or the user list needs. ReadRoomState does the database work; SyncStateOf
 * and PresentUsersOf work on the snapshot alone, so one RoomState can answer for several visitors.
 * The display orders are kept as indexes into `present`, so that vector must not be reordered once
 * they are built.
 */
#include "store/chat/sync_state.h"

#include <algorithm>
#include <utility>

#include "db/recordset.h"
#include "store/schema/user_join.h"

namespace corvalo::store {

using automation::Variant;

automation::DateTime SyncState::RoomStamp() const {
  // The error is tested first because `room_stamp` is empty whenever it is set. Call this only on
  // a state whose visitor takes part: SyncStateOf fills one of the two then, and neither
  // otherwise.
  if (room_stamp_error) std::rethrow_exception(room_stamp_error);
  return *room_stamp;
}

namespace {

// " LEFT JOIN ..." adding each presence row's ENTRY_FLOOR row as F, by its
// key on PostgreSQL (see JoinUserByKey).
std::string JoinEntryFloor(db::Engine engine) {
  // OFFSET 0 keeps PostgreSQL from flattening the subquery into the outer query, so the floor is
  // looked up per presence row. The left join ON TRUE keeps presence rows that have no floor.
  if (engine == db::Engine::kPostgresql) {
    return " LEFT JOIN LATERAL (SELECT FIRST_ID_CHAT FROM ENTRY_FLOOR WHERE ENTRY_FLOOR.ID_ROOM = ROOM_CHATUSER.ID_ROOM"
           " AND ENTRY_FLOOR.ID_USER = ROOM_CHATUSER.ID_USER OFFSET 0) F ON TRUE";
  }
  return " LEFT JOIN ENTRY_FLOOR F ON F.ID_ROOM = ROOM_CHATUSER.ID_ROOM AND F.ID_USER = ROOM_CHATUSER.ID_USER";
}

std::optional<std::string> TextOrNone(const Variant& value) {
  return value.IsNull() ? std::nullopt : std::optional<std::string>(value.ToText());
}

}  // namespace

RoomState ReadRoomState(db::Connection& connection, int32_t id_room) {
  RoomState room;
  // One statement: the room's presence rows, each carrying the room's newest
  // event number and presence stamp (subqueries the engines evaluate once),
  // and its places in the user list's order and in the lobby's, ranked by
  // the database so that its collation decides them.
  auto rows = connection.Query(
      "SELECT ROOM_CHATUSER.ID_USER, ROOM_CHATUSER.DATE_LASTVISIT, ROOM_CHATUSER.PAUSE, U.USERNAME,"
      " (SELECT MAX(ID_CHAT) FROM ROOM_CHAT WHERE ID_ROOM = ?), (SELECT DATE_LASTEVENT FROM ROOM WHERE ID_ROOM = ?),"
      " F.FIRST_ID_CHAT, (SELECT EDITS FROM ROOM_EVENT_EDIT WHERE ID_ROOM = ?), U.FIRSTNAME, U.LASTNAME,"
      " ROW_NUMBER() OVER (ORDER BY COALESCE(U.LASTNAME, ''), COALESCE(U.FIRSTNAME, ''), U.USERNAME ASC),"
      " ROW_NUMBER() OVER (ORDER BY U.USERNAME)"
      " FROM ROOM_CHATUSER" +
          JoinUserByKey(connection.engine(), "U", "USERNAME, FIRSTNAME, LASTNAME", "ROOM_CHATUSER.ID_USER") +
          JoinEntryFloor(connection.engine()) + " WHERE ROOM_CHATUSER.ID_ROOM = ? ORDER BY ROOM_CHATUSER.ID_USER DESC",
      {Variant(id_room), Variant(id_room), Variant(id_room), Variant(id_room)});
  std::vector<std::pair<int64_t, uint32_t>> names_rank;
  std::vector<std::pair<int64_t, uint32_t>> user_name_rank;
  for (bool first = true; !rows->Eof(); rows->MoveNext(), first = false) {
    // Fields are read by their position in the SELECT list, so a column inserted in its middle
    // shifts the numbers used in this loop.
    const Variant name = rows->Field(size_t{3});
    const Variant floor = rows->Field(size_t{6});
    room.present.push_back({rows->Field(size_t{0}).ToInt32(), rows->Field(size_t{1}).ToDate(),
                            !rows->Field(size_t{2}).IsNull(), TextOrNone(name), floor.IsNull() ? 0 : floor.ToInt32(),
                            TextOrNone(rows->Field(size_t{8})), TextOrNone(rows->Field(size_t{9}))});
    const auto index = static_cast<uint32_t>(room.present.size() - 1);
    names_rank.emplace_back(rows->Field(size_t{10}).ToInt32(), index);
    user_name_rank.emplace_back(rows->Field(size_t{11}).ToInt32(), index);
    // The newest number, stamp and edit count are the same on each row, so the first row is
    // enough. A room with no presence rows leaves them as RoomState initialises them.
    if (first) {
      room.newest = rows->Field(size_t{4});
      room.stamp = rows->Field(size_t{5});
      const Variant edits = rows->Field(size_t{7});
      room.edits = edits.IsNull() ? 0 : edits.ToInt32();
    }
  }
  // Sorting the pairs by rank turns ranks into an order of indexes: rows 0, 1, 2 with name ranks
  // 3, 1, 2 give `by_names` 1, 2, 0. Comparing the names here instead would lose the database's
  // collation.
  std::sort(names_rank.begin(), names_rank.end());
  std::sort(user_name_rank.begin(), user_name_rank.end());
  for (const auto& [rank, index] : names_rank) room.by_names.push_back(index);
  for (const auto& [rank, index] : user_name_rank) room.by_user_name.push_back(index);
  return room;
}

std::vector<PresentUser> PresentUsersOf(const RoomState& room) {
  std::vector<PresentUser> users;
  users.reserve(room.by_names.size());
  for (uint32_t index : room.by_names) {
    const RoomState::Row& row = room.present[index];
    PresentUser& user = users.emplace_back();
    user.id_user = row.id_user;
    user.on_break = row.on_break;
    user.registered = row.user_name.has_value();
    // A presence row without a user name still gets an entry, with its number and break flag only;
    // the optional must not be dereferenced below.
    if (!user.registered) continue;
    user.user_name = *row.user_name;
    user.first_name = row.first_name;
    user.last_name = row.last_name;
  }
  return users;
}

SyncState SyncStateOf(const RoomState& room, std::string_view user_name) {
  SyncState state;
  for (const RoomState::Row& row : room.present) {
    // A row without a user name never matches, not even when `user_name` is empty.
    if (row.user_name && *row.user_name == user_name) {
      state.visitor = row.on_break ? Presence::kOnBreak : Presence::kTakingPart;
      state.visitor_id = row.id_user;
      state.visitor_last_visit = row.last_visit;
    }
  }
  // The state is filled in stages: an absent visitor gets nothing more, one on a break gets the
  // presence rows, and only one taking part also gets the newest number, the edit count and the
  // stamp. A zero `newest` therefore means an empty room only in the last case.
  if (state.visitor == Presence::kAbsent) return state;
  state.present.reserve(room.present.size());
  for (const RoomState::Row& row : room.present) state.present.push_back({row.id_user, row.last_visit});
  if (state.visitor != Presence::kTakingPart) return state;
  state.newest = room.newest.IsNull() ? 0 : room.newest.ToInt32();
  state.edits = room.edits;
  try {
    state.room_stamp = room.stamp.ToDate();  // null for no such room
  } catch (const std::exception&) {
    state.room_stamp_error = std::current_exception();
  }
  return state;
}

SyncState ReadSyncState(db::Connection& connection, int32_t id_room, std::string_view user_name) {
  return SyncStateOf(ReadRoomState(connection, id_room), user_name);
}

}  // namespace corvalo::store
