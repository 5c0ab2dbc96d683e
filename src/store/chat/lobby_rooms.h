// The rooms as the lobby shows them, with who is present in each: read in
// one statement for the whole list, or composed from the rooms' states the
// heartbeat holds (store/chat/held_room_states.h), so that a lobby page costs one
// scan of the rooms' titles and not a read of everyone present.
#ifndef CORVALO_STORE_CHAT_LOBBY_ROOMS_H_
#define CORVALO_STORE_CHAT_LOBBY_ROOMS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace corvalo::store {

struct LobbyRoom {
  int32_t id = 0;
  std::string title;
  // How those present are shown in the chat (store/schema/display_name.h), paused
  // ones included, by user name.
  std::vector<std::string> present;
};

// Every room, by number, on the caller's open connection. Database failures
// pass through.
std::vector<LobbyRoom> ListLobbyRooms(db::Connection& connection);

// The same list, on `connection` to the database `connect_string`: while
// that database's rooms are held (HoldRoomStates ran and its listener
// listens), the titles are read in one statement and each room's presence
// is its held state, read only for a room not held; otherwise
// ListLobbyRooms. Database failures pass through.
std::vector<LobbyRoom> ListLobbyRoomsHeld(db::Connection& connection, std::string_view connect_string);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_LOBBY_ROOMS_H_
