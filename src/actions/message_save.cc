// The save action: a message the visitor typed is stored here, and the
// answer reloads the message list (or closes the window after the visitor's
// own quit). Every other event comes from the action that causes it (entry,
// pause, come-back, leave) and is stored with it; the relays those actions
// send here store nothing. A message that is not stored says so to its
// sender, and what it typed goes back into its empty message field: a
// refused message is never lost. The field itself cuts nothing (a browser
// counts a field's length in UTF-16 units, the chat in characters): a
// message longer than MaxMsgSize characters is refused here, whole.
#include <string>

#include "automation/ascii.h"
#include "automation/utf8.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "host/script_encode.h"
#include "store/chat/event_code.h"

namespace corvalo::core {
namespace {

// Why a message was not stored: the label the sender's window shows.
constexpr char kNotSent[] = "16";
constexpr char kTooMany[] = "17";
constexpr char kDatabaseDown[] = "18";
constexpr char kTooLong[] = "19";

}  // namespace

void Vintalk::SaveMsg() {
  const int32_t room = RequestNumber("ID_ROOM");
  const std::string frame_src = Request().Value("FRAME_SRC");
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  const std::string text = Request().Value("TEXT");
  std::string sort_order = Request().Value("SORT_ORDER");
  if (sort_order.empty()) sort_order = "DESC";
  const std::string message = Request().Value("message");
  // A message without a recipient is public.
  const int32_t recipient = Request().Value("recipient").empty() ? -1 : RequestNumber("recipient");
  const std::string event_value = Request().Value("ID_CHATEVENT");
  const std::string icon = Request().Value("CHATICON");
  const int32_t code = event_value.empty() ? store::ToInt(recipient == -1 ? store::EventCode::kPublicMessage
                                                                          : store::EventCode::kPrivateMessage)
                                           : RequestNumber("ID_CHATEVENT");
  const bool typed = store::IsMessage(code);

  // The reason the sender is told, "" when stored (or when nothing was typed).
  std::string refused;
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) {
    if (typed) WriteLine("<SCRIPT>alert('" + host::ScriptStringEncode(Label(kDatabaseDown)) + "');</SCRIPT>");
    return;
  }
  if (typed) {
    switch (PostTyped(*connection, room, code, recipient, icon, message)) {
      case TypedOutcome::kStored:
        break;
      case TypedOutcome::kNotSent:
        refused = kNotSent;
        break;
      case TypedOutcome::kTooMany:
        refused = kTooMany;
        break;
      case TypedOutcome::kTooLong:
        refused = kTooLong;
        break;
      case TypedOutcome::kDatabaseDown:
        refused = kDatabaseDown;
        break;
    }
  }
  connection->Close();

  const std::string border = host::HtmlEncode(Color("FRAME_BORDER"));
  if (automation::FoldCase(frame_src) == "chat_exit") {
    WriteLine("<HTML>");
    WriteLine("<BODY BGCOLOR=" + border + ">");
    chatClose();
    WriteLine("</BODY>");
    WriteLine("</HTML>");
  } else {
    WriteLine("<HTML>");
    WriteLine("<HEAD>");
    WriteLine("<SCRIPT>");
    if (!refused.empty()) {
      if (automation::IsValidUtf8(message)) {
        // Unless the visitor typed on meanwhile; the form frame may be gone.
        const std::string field = window::InFrame(window::kFormFrame, window::kMessageForm, window::kMessageField);
        WriteLine("try{if(" + field + ".value=='')" + field + ".value='" + host::ScriptStringEncode(message) +
                  "';}catch(e){}");
      }
      WriteLine("alert('" + host::ScriptStringEncode(Label(refused)) + "');");
    }
    WriteLine("function refreshList(){document.DISPLAY_LIST.submit();}");
    WriteLine("</SCRIPT>");
    WriteLine("</HEAD>");
    WriteLine("<BODY BGCOLOR=" + border + " onload='refreshList();'>");
    WriteLine("<form name='DISPLAY_LIST' method='POST' action='" +
              host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME")) + "' target='" + window::kListFrame + "'>");
    WriteLine("<input type=hidden name='QUERY' value='CHAT_MSG_LIST'>");
    WriteLine("<input type=hidden name='ID_ROOM' value='" + std::to_string(room) + "'>");
    WriteLine("<input type=hidden name='ID_CHAT_INDEX' value='" + std::to_string(index) + "'>");
    WriteLine("<input type=hidden name='TEXT' value='" + host::HtmlEncode(text) + "'>");
    WriteLine("<input type=hidden name='SORT_ORDER' value='" + host::HtmlEncode(sort_order) + "'>");
    WriteLine("<input type=hidden name='FRAME_SRC' value='" + host::HtmlEncode(frame_src) + "'>");
    WriteLine("</form>");
    WriteLine("</BODY>");
    WriteLine("</HTML>");
  }
}

}  // namespace corvalo::core
