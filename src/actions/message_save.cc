// The save action: every event a visitor causes after entering is stored
// here, and the answer reloads the message list (or closes the window after
// the visitor's own quit).
#include <string>

#include "automation/ascii.h"
#include "core/leave_token.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "store/room_events.h"

namespace corvalo::core {

void Vintalk::SaveMsg() {
  const int32_t room = RequestNumber("ID_ROOM");
  const std::string frame_src = Request().Value("FRAME_SRC");
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  const std::string text = Request().Value("TEXT");
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) return;
  db::Connection& conn = *connection;
  std::string sort_order = Request().Value("SORT_ORDER");
  if (sort_order.empty()) sort_order = "DESC";
  const std::string message = Request().Value("message");
  const int32_t recipient = RequestNumber("recipient");
  const std::string event_value = Request().Value("ID_CHATEVENT");
  const std::string icon = Request().Value("CHATICON");
  const int32_t code = event_value.empty() ? (recipient == -1 ? 3 : 4) : RequestNumber("ID_CHATEVENT");

  store::NewEvent event;
  event.code = code;
  event.icon = icon;
  event.room = room;
  bool store = true;
  std::string name;
  switch (code) {
    case 3:
    case 4:
      event.to = code == 4 ? recipient : -1;
      event.text = message;
      break;
    case 1:
    case 6:
    case 7:
      name = getIdentity();
      event.text = Truncate(code == 1   ? msg_enter_
                            : code == 6 ? msg_pause_
                                        : msg_pause_end_,
                            "<user>", name, max_msg_size_);
      break;
    case 2:
    case 5: {
      name = Request().Value("NAME_USER");
      // A leave is stored only as the leave action signed it.
      auto fields = Server().VerifyToken(Request().Value(kLeaveTokenField));
      store = fields && LeaveTokenCovers(*fields, room, code, name);
      event.text = Truncate(code == 2 ? msg_quit_ : msg_quit_timeout_, "<user>", name, max_msg_size_);
      break;
    }
    default:
      event.from = 0;
      event.to = 0;
      event.text = message;
  }
  if (code == 3 || code == 4) {
    // Only a visitor present in the room speaks in it, checked as it is stored.
    store::PostMessage(conn, user_name_, event, max_msg_nb_, Server().Now());
  } else if (store) {
    SaveMsgDB(conn, code, event.from, event.to, event.icon, event.text, room);
  }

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
  connection->Close();
}

}  // namespace corvalo::core
