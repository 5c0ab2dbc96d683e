// Storing one chat event, for callers by name (the member table's SaveMsgDB):
// the chat's own requests store each event with the change that causes it.
#include <string>

#include "core/vintalk.h"
#include "store/chat/event_code.h"
#include "store/chat/room_events.h"

namespace corvalo::core {

void Vintalk::SaveMsgDB(db::Connection& oConn, int32_t lngID_CHATEVENT, int32_t lngID_USER_FROM, int32_t lngID_USER_TO,
                        const std::string& strCHATICON, const std::string& strMessage, int32_t lngID_ROOM) {
  // The poster's (or the entering visitor's) sign of life is stamped with it.
  int32_t visit_user = -1;
  if (store::IsMessage(lngID_CHATEVENT)) {
    visit_user = lngID_USER_FROM;
  } else if (lngID_CHATEVENT == store::EventCode::kEntered) {
    visit_user = getID_USER(oConn);
  }
  store::NewEvent event;
  event.code = lngID_CHATEVENT;
  event.from = lngID_USER_FROM;
  event.to = lngID_USER_TO;
  event.icon = strCHATICON;
  event.text = strMessage;
  event.room = lngID_ROOM;
  store::AppendEvent(oConn, event, visit_user, max_msg_nb_, ServerClock());
}

}  // namespace corvalo::core
