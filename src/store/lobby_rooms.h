// The rooms as the lobby shows them, with who is present in each: one
// statement for the whole list, so that the lobby's polling stays cheap.
#ifndef CORVALO_STORE_LOBBY_ROOMS_H_
#define CORVALO_STORE_LOBBY_ROOMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"

namespace corvalo::store {

struct LobbyRoom {
  int32_t id = 0;
  std::string title;
  // How those present are shown in the chat (store/display_name.h), paused
  // ones included, by user name.
  std::vector<std::string> present;
};

// Every room, by number, on the caller's open connection. Database failures
// pass through.
std::vector<LobbyRoom> ListLobbyRooms(db::Connection& connection);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_LOBBY_ROOMS_H_
