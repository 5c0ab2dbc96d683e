/*
 * Reads room numbers and titles from the ROOM table and inserts the first room, on a connection
 * the caller supplies.
 */
#include "store/chat/room_list.h"

#include "db/recordset.h"

namespace corvalo::store {

std::vector<RoomRow> ListRooms(db::Connection& connection) {
  std::vector<RoomRow> rooms;
  auto rows = connection.Query("SELECT ID_ROOM, TITLE FROM ROOM ORDER BY ID_ROOM");
  for (; !rows->Eof(); rows->MoveNext()) {
    rooms.push_back({rows->Field("ID_ROOM").ToInt32(), rows->Field("TITLE").ToText()});
  }
  return rooms;
}

std::optional<std::string> FindRoomTitle(db::Connection& connection, int32_t id_room) {
  auto rows = connection.Query("SELECT TITLE FROM ROOM WHERE ID_ROOM = ?", {automation::Variant(id_room)});
  // No row means no such room; nullopt lets the caller tell that from a room whose title is empty.
  if (rows->Eof()) return std::nullopt;
  return rows->Field(size_t{0}).ToText();
}

void AddFirstRoom(db::Connection& connection) {
  connection.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'Lobby')");
}

}  // namespace corvalo::store
