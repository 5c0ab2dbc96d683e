// The leave action: the visitor quits from the toolbar, or a synchronisation
// frame reports a user who timed out. The user's presence goes and the
// event is recorded together; the answer posts on to the save action, which
// reloads the list or closes the window.
#include <string>

#include "automation/ascii.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "store/chat/event_code.h"
#include "store/chat/presence.h"

namespace corvalo::core {

store::LeaveRequest Vintalk::LeaveBy(int32_t code) {
  store::LeaveRequest request;
  request.visitor_name = user_name_;
  request.visitor_check = visitor_check_;
  request.keep_registration = keep_user_info_;
  request.event_code = code;
  request.event_text = [this, code](const std::string& display_name) {
    std::string name = display_name;
    return Truncate(code == store::EventCode::kQuit ? msg_quit_ : msg_quit_timeout_, "<user>", name, max_msg_size_);
  };
  request.max_kept = max_msg_nb_;
  return request;
}

int32_t Vintalk::LeaveEveryRoom() {
  auto connection = std::make_unique<db::Connection>();
  connection->Open(connect_string_);
  const int32_t left = store::LeaveEveryRoom(*connection, LeaveBy(2), ServerClock());
  connection->Close();
  return left;
}

void Vintalk::ChatQuit() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  const int32_t leaving = RequestNumber("ID_USER");
  const std::string frame_src = automation::FoldCase(Request().Value("FRAME_SRC"));
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) return;
  const std::string room = std::to_string(room_number);
  // A quit from the toolbar is a quit event; a time-out reported by a
  // heartbeat (the visitor's own included) is a time-out event. The event is
  // stored with the leave, so the relay below stores nothing and a replay
  // changes nothing.
  int32_t code = 0;
  std::string next;
  if (frame_src == "fheader") {
    code = store::ToInt(store::EventCode::kQuit);
    next = "CHAT_EXIT";
  } else if (frame_src == "fsync") {
    code = store::ToInt(store::EventCode::kTimedOut);
  }
  const store::LeaveResult result = LeaveRoom(*connection, room_number, leaving, code, frame_src == "fsync");
  connection->Close();
  const std::string& name = result.leaving_name;
  if (result.is_visitor) {
    WriteLine("<SCRIPT>");
    WriteLine(" " + window::InFrame(window::kFormFrame, window::kConnectedForm, window::kConnectedField) +
              ".value='false';");
    WriteLine("</SCRIPT>");
  }
  if (!result.left) return;
  if (code == store::EventCode::kTimedOut) next = result.is_visitor ? "CHAT_EXIT" : "CHAT_TIMEOUT";

  if (code != 0) {
    WriteLine("<form name='form_close' action='" + host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME")) +
              "' method='post'>");
    WriteLine("<input type=hidden NAME='QUERY' value='CHAT_MSG_SAVE'>");
    WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
    WriteLine("<input type=hidden NAME='NAME_USER' value='" + host::HtmlEncode(name) + "'>");
    WriteLine("<input type=hidden NAME='ID_CHATEVENT' value='" + std::to_string(code) + "'>");
    WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + std::to_string(index) + "'>");
    WriteLine("<input type=hidden NAME='FRAME_SRC' value='" + next + "'>");
    WriteLine("</form>");
    WriteLine("<SCRIPT>");
    WriteLine(" document.form_close.submit();");
    WriteLine("</SCRIPT>");
  }
}

}  // namespace corvalo::core
