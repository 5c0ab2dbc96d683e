// NewEvent: one chat event as a change hands it to the store to be written
// (store/chat/room_events.h, and the row writes of store/chat/chat_rows.h).
#ifndef CORVALO_STORE_CHAT_NEW_EVENT_H_
#define CORVALO_STORE_CHAT_NEW_EVENT_H_

#include <cstdint>
#include <string>

namespace corvalo::store {

// One event as it is stored. -1 for a user number and "" for the icon mean none.
struct NewEvent {
  int32_t code = 0;
  int32_t from = -1;
  int32_t to = -1;
  std::string icon;
  std::string text;
  int32_t room = 0;
  std::string address;  // the poster's client address (SITE_POSTER), "" for none
  // The save's own key (SITE_POSTER), "" for none: a save retried after its
  // server went away finds by it whether the first attempt was kept.
  std::string save_key;
};

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_NEW_EVENT_H_
