// A room's events as the operator reads them: for moderation (the messages
// of a room, deleting one) and for the history printed out.
//
// Each call works on a connection of its own; database failures pass
// through. Deleting a message deletes its CHAT row and its ROOM_CHAT link in
// one ChatWrite; windows see it gone at their list's next load.
#ifndef CORVALO_STORE_CHAT_ROOM_HISTORY_H_
#define CORVALO_STORE_CHAT_ROOM_HISTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/date_time.h"

namespace corvalo::store {

struct RoomEvent {
  int32_t id = 0;  // ID_CHAT
  automation::DateTime created;
  int32_t event = 0;  // ID_CHATEVENT
  std::string from;   // the sender's USERNAME (kept when the sender has gone), "" for a system event
  std::string to;     // the recipient's USERNAME, "" for a public event
  bool is_private = false;
  std::string text;
  std::string address;  // the client address it was posted from, "" when not recorded
};

struct HistoryQuery {
  int32_t id_room = 0;
  std::optional<int32_t> last;                // only the newest `last` events
  std::optional<automation::DateTime> since;  // only events created at or after
  bool with_private = false;                  // private messages too
  int32_t skip = 0;                           // with `last`: after the newest `skip`
  bool newest_first = false;                  // by descending number
  std::optional<int32_t> id_chat;             // only this event
};

// The room's events the query selects, by ascending number (descending when
// `newest_first`).
std::vector<RoomEvent> ReadRoomHistory(std::string_view connect_string, const HistoryQuery& query);

// Deletes event `id_chat` of room `id_room`; false when the room holds no
// such event, and then nothing is written.
bool DeleteRoomEvent(std::string_view connect_string, int32_t id_room, int32_t id_chat);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_ROOM_HISTORY_H_
