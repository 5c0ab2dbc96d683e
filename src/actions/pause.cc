// The pause action: a visitor taking part goes on a break (the Pause button,
// every search, a change of order); the answer posts on to the save action,
// which records the break. A visitor already on a break goes straight to the
// message list with the search text and order.
#include <string>

#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "store/chat/presence.h"

namespace corvalo::core {

void Vintalk::DisconnectUser() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  const int32_t event_code = RequestNumber("ID_CHATEVENT");
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  const std::string text = Request().Value("TEXT");
  std::string sort_order = Request().Value("SORT_ORDER");
  if (sort_order.empty()) sort_order = "DESC";
  const std::string room = std::to_string(room_number);
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));

  WriteLines(
      {"<HTML>", "<HEAD>", "<SCRIPT>", "function refreshframes(){",
       "  " + window::InFrame(window::kFormFrame, window::kConnectedForm, window::kConnectedField) + ".value='false';",
       "  document.REDIRECT_SAVE.submit();", "}", "</SCRIPT>", "</HEAD>"});
  WriteLine("<BODY BGCOLOR=" + host::HtmlEncode(Color("FRAME_BORDER")) + " onload='refreshframes();'>");
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) return;
  const store::BreakResult result = TakeBreakIn(*connection, room_number);
  connection->Close();
  const int32_t id_user = result.id_user;
  if (result.changed) {
    WriteLine("<form name='REDIRECT_SAVE' method='POST' action='" + script + "' target='" +
              std::string(window::kHiddenFrame) + "'>");
    WriteLine("<input type=hidden name='QUERY' value='CHAT_MSG_SAVE'>");
  } else {
    WriteLine("<form name='REDIRECT_SAVE' method='POST' action='" + script + "' target='" +
              std::string(window::kListFrame) + "'>");
    WriteLine("<input type=hidden name='QUERY' value='CHAT_MSG_LIST'>");
  }
  WriteLine("<input type=hidden name='ID_ROOM' value='" + room + "'>");
  WriteLine("<input type=hidden name='ID_USER' value='" + std::to_string(id_user) + "'>");
  WriteLine("<input type=hidden name='ID_CHATEVENT' value='" + std::to_string(event_code) + "'>");
  WriteLine("<input type=hidden name='ID_CHAT_INDEX' value='" + std::to_string(index) + "'>");
  WriteLine("<input type=hidden name='TEXT' value='" + host::HtmlEncode(text) + "'>");
  WriteLine("<input type=hidden name='SORT_ORDER' value='" + host::HtmlEncode(sort_order) + "'>");
  WriteLine("<input type=hidden name='FRAME_SRC' value='FHEADER'>");
  WriteLine("</form>");
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
