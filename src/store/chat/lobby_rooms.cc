/*
 * Builds the lobby's room list in two ways that give the same shape of result. ListLobbyRooms
 * folds one joined result, a row per person present, into one entry per room. ListLobbyRoomsHeld
 * reads only the titles and fills in the names from each room's RoomState, falling back to
 * ListLobbyRooms when there is no listener or it gives no mark. Both paths pass names through
 * DisplayName and skip a presence that has no user name.
 */
#include "store/chat/lobby_rooms.h"

#include <memory>
#include <optional>

#include "db/recordset.h"
#include "store/chat/held_room_states.h"
#include "store/chat/sync_state.h"
#include "store/schema/display_name.h"

namespace corvalo::store {
namespace {

std::optional<std::string> TextOrNone(const automation::Variant& value) {
  return value.IsNull() ? std::nullopt : std::optional<std::string>(value.ToText());
}

// The view points into the caller's string, so that string must outlive the use of the result; a
// null column stays nullopt.
std::optional<std::string_view> View(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Every room's number and title, by number, without who is present.
std::vector<LobbyRoom> ListRoomTitles(db::Connection& connection) {
  auto rows = connection.Query("SELECT ID_ROOM, TITLE FROM ROOM ORDER BY ID_ROOM");
  std::vector<LobbyRoom> rooms;
  for (; !rows->Eof(); rows->MoveNext()) {
    const automation::Variant title = rows->Field(size_t{1});
    rooms.push_back({rows->Field(size_t{0}).ToInt32(), title.IsNull() ? std::string() : title.ToText(), {}});
  }
  return rooms;
}

}  // namespace

std::vector<LobbyRoom> ListLobbyRooms(db::Connection& connection) {
  auto rows = connection.Query(
      "SELECT ROOM.ID_ROOM, ROOM.TITLE, USERS.USERNAME, USERS.FIRSTNAME, USERS.LASTNAME FROM ROOM"
      " LEFT JOIN ROOM_CHATUSER ON ROOM_CHATUSER.ID_ROOM = ROOM.ID_ROOM"
      " LEFT JOIN USERS ON USERS.ID_USER = ROOM_CHATUSER.ID_USER"
      " ORDER BY ROOM.ID_ROOM, USERS.USERNAME");
  std::vector<LobbyRoom> rooms;
  for (; !rows->Eof(); rows->MoveNext()) {
    const int32_t id = rows->Field(size_t{0}).ToInt32();
    // Rows arrive sorted by room, so a new number starts a new entry. Rows (1, ann), (1, bob), (2,
    // null) give room 1 with two names and room 2 with none.
    if (rooms.empty() || rooms.back().id != id) {
      const automation::Variant title = rows->Field(size_t{1});
      rooms.push_back({id, title.IsNull() ? std::string() : title.ToText(), {}});
    }
    const automation::Variant name = rows->Field(size_t{2});
    // The left joins yield a null name for an empty room, and for a presence without a USERS row;
    // the room itself is already listed.
    if (name.IsNull()) continue;
    const std::optional<std::string> first = TextOrNone(rows->Field(size_t{3}));
    const std::optional<std::string> last = TextOrNone(rows->Field(size_t{4}));
    rooms.back().present.push_back(DisplayName(name.ToText(), View(first), View(last)));
  }
  return rooms;
}

std::vector<LobbyRoom> ListLobbyRoomsHeld(db::Connection& connection, std::string_view connect_string) {
  std::shared_ptr<db::ChangeListener> listener = RoomStateListener(connect_string);
  if (!listener || !listener->MarkOf(0)) return ListLobbyRooms(connection);
  std::vector<LobbyRoom> rooms = ListRoomTitles(connection);
  const OpenConnection open = [&connection] { return &connection; };
  for (LobbyRoom& room : rooms) {
    std::shared_ptr<const RoomState> state = ReadRoomStateHeld(open, connect_string, room.id);
    // by_user_name holds indexes into present, which gives the names in user name order without
    // sorting here.
    for (uint32_t index : state->by_user_name) {
      const RoomState::Row& row = state->present[index];
      if (row.user_name) room.present.push_back(DisplayName(*row.user_name, View(row.first_name), View(row.last_name)));
    }
  }
  return rooms;
}

}  // namespace corvalo::store
