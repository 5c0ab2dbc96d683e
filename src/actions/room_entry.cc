// The entry action: the visitor enters the room under its user name, in one
// step of the store, with the entering event's text made here.
#include <string>

#include "core/vintalk.h"
#include "store/room_entry.h"

namespace corvalo::core {

store::EntryResult Vintalk::EnterRoom(db::Connection& oConn, int32_t lngID_ROOM) {
  store::EntryRequest request = VisitorEvent<store::EntryRequest>(lngID_ROOM, msg_enter_);
  request.last_name = last_name_;
  request.first_name = first_name_;
  request.email = email_;
  request.shown_before_entry = last_msg_nb_;
  return store::EnterRoom(oConn, request, ServerClock());
}

}  // namespace corvalo::core
