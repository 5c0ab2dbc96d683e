/*
 * Reads rooms and the people in them with one joined query, then folds the flat rows into one
 * entry per room with its list of display names.
 */
#include "store/lobby_rooms.h"

#include <optional>

#include "db/recordset.h"
#include "store/display_name.h"

namespace corvalo::store {
namespace {

std::optional<std::string> TextOrNone(const automation::Variant& value) {
  return value.IsNull() ? std::nullopt : std::optional<std::string>(value.ToText());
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
    // A new entry starts when the room number changes, which works only because the query sorts by
    // ID_ROOM; unsorted rows would split a room into several entries.
    if (rooms.empty() || rooms.back().id != id) {
      const automation::Variant title = rows->Field(size_t{1});
      rooms.push_back({id, title.IsNull() ? std::string() : title.ToText(), {}});
    }
    const automation::Variant name = rows->Field(size_t{2});
    // The left joins give an empty room one row without a user, so the room is listed with nobody
    // present.
    if (name.IsNull()) continue;
    const std::optional<std::string> first = TextOrNone(rows->Field(size_t{3}));
    const std::optional<std::string> last = TextOrNone(rows->Field(size_t{4}));
    const auto view = [](const std::optional<std::string>& text) {
      return text ? std::optional<std::string_view>(*text) : std::nullopt;
    };
    rooms.back().present.push_back(DisplayName(name.ToText(), view(first), view(last)));
  }
  return rooms;
}

}  // namespace corvalo::store
