// The rooms as the lobby shows them.
#ifndef CORVALO_STORE_CHAT_ROOM_LIST_H_
#define CORVALO_STORE_CHAT_ROOM_LIST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace corvalo::store {

// A room's row: its number and title.
struct RoomRow {
  int32_t id;
  std::string title;
};

// Every room, by number.
std::vector<RoomRow> ListRooms(db::Connection& connection);

// The title of room `id_room`, nullopt when there is no such room. One
// primary-key read.
std::optional<std::string> FindRoomTitle(db::Connection& connection, int32_t id_room);

// Adds the room "Lobby" as number 1: the first room of a new database.
void AddFirstRoom(db::Connection& connection);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_ROOM_LIST_H_
