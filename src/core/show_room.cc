// The dispatch of a chat request on its QUERY value.
#include "core/chat_requests.h"
#include "core/vintalk.h"

namespace corvalo::core {

void Vintalk::ShowRoom(automation::Variant& lngID_ROOM) {
  if (const ChatRequest* request = FindChatRequest(Request().Value("QUERY"))) {
    (this->*request->run)();
  } else {
    // Any other value, or none, enters the room.
    Connect(lngID_ROOM);
  }
}

}  // namespace corvalo::core
