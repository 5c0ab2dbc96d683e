// The come-back action: the visitor's break ends and the return is stored,
// in one step of the store; the answer empties the search field, marks the
// message form connected and relays to the save action, which stores
// nothing more and reloads the list, which then reloads the toolbar.
#include <string>

#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "store/chat/presence.h"

namespace corvalo::core {

void Vintalk::ConnectUser() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  const std::string room = std::to_string(room_number);
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));

  WriteLines(
      {"<HTML>", "<HEAD>", "<SCRIPT>", "function refreshFrames(){",
       "  " + window::InFrame(window::kSearchFrame, window::kSearchForm, window::kCriteriaField) + ".value='';",
       "  " + window::InFrame(window::kFormFrame, window::kConnectedForm, window::kConnectedField) + ".value='true';",
       "  document.REDIRECT_SAVE.submit();", "}", "</SCRIPT>", "</HEAD>"});
  WriteLine("<BODY BGCOLOR=" + host::HtmlEncode(Color("FRAME_BORDER")) + " onLoad='refreshFrames();'>");
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) return;
  const int32_t id_user = ComeBackIn(*connection, room_number).id_user;
  connection->Close();
  WriteLine("<form name='REDIRECT_SAVE' method='POST' action='" + script + "' target='" +
            std::string(window::kHiddenFrame) + "'>");
  WriteLine("<input type=hidden name='QUERY' value='CHAT_MSG_SAVE'>");
  WriteLine("<input type=hidden name='ID_ROOM' value='" + room + "'>");
  WriteLine("<input type=hidden name='ID_USER' value='" + std::to_string(id_user) + "'>");
  WriteLine("<input type=hidden name='ID_CHATEVENT' value='7'>");
  WriteLine("<input type=hidden name='ID_CHAT_INDEX' value='" + std::to_string(index) + "'>");
  WriteLine("<input type=hidden name='FRAME_SRC' value='FHEADER'>");
  WriteLine("</form>");
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
