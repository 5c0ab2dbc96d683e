// The entry action: the visitor enters the room under its user name, in one
// step of the store (EnterRoom, core/visitor_changes.cc); the answer is the
// room entry frame's (frames/room_entry.cc).
#include <string>

#include "core/vintalk.h"

namespace corvalo::core {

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
