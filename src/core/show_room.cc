// The dispatch of a chat request on its QUERY value.
#include "core/vintalk.h"

namespace corvalo::core {

void Vintalk::ShowRoom(automation::Variant& lngID_ROOM) {
  const std::string query = Request().Value("QUERY");
  if (query == "CHAT_SEARCH") {
    ShowSearch();
  } else if (query == "CHAT_HEADER") {
    ShowHeader();
  } else if (query == "CHAT_MSG_SORT") {
    ShowColumns();
  } else if (query == "CHAT_USER_CONNECT") {
    ConnectUser();
  } else if (query == "CHAT_USER_DISCONNECT") {
    DisconnectUser();
  } else if (query == "CHAT_SYNC") {
    ShowSync();
  } else if (query == "CHAT_MSG_LIST") {
    ShowList();
  } else if (query == "CHAT_QUIT") {
    ChatQuit();
  } else if (query == "CHAT_MSG_FORM") {
    ShowForm();
  } else if (query == "CHAT_MSG_SAVE") {
    SaveMsg();
  } else if (query == "CHAT_USER_LIST") {
    ShowUser();
  } else if (query == "BORDER") {
    ShowBorder();
  } else if (query == "CHAT_FRAME") {
    ShowFrame();
  } else {
    // Any other value, or none, enters the room.
    Connect(lngID_ROOM);
  }
}

}  // namespace corvalo::core
