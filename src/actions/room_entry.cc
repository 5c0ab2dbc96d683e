// The entry action: the visitor enters the room under its user name, in one
// step of the store, with the entering event's text made here; the answer is
// the room entry frame's (frames/room_entry.cc).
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

void Vintalk::Connect(const automation::Variant& lngID_ROOM) {
  const int32_t room = lngID_ROOM.ToInt32();
  // Before the connection is opened: a database that cannot be had is said
  // inside the page.
  WriteLine("<HTML>");
  if (user_name_.empty()) return ShowEntryAnswer(room, {store::EntryOutcome::kNoVisitor});
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) return;
  const store::EntryResult entry = EnterRoom(*connection, room);
  connection->Close();
  ShowEntryAnswer(room, entry);
}

}  // namespace corvalo::core
