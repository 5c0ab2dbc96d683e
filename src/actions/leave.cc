// The leave action: the visitor quits from the toolbar, or a synchronisation
// frame reports a user who timed out. The user's presence goes, and the
// answer relays a signed token to the save action, which records the event.
#include <string>

#include "automation/ascii.h"
#include "core/leave_token.h"
#include "core/timeout_rule.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "store/presence.h"

namespace corvalo::core {

void Vintalk::ChatQuit() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  const int32_t leaving = RequestNumber("ID_USER");
  const std::string frame_src = automation::FoldCase(Request().Value("FRAME_SRC"));
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) return;
  const std::string room = std::to_string(room_number);
  store::LeaveRequest request;
  request.id_room = room_number;
  request.leaving = leaving;
  request.visitor_name = user_name_;
  request.reported_by_sync = frame_src == "fsync";
  request.keep_registration = keep_user_info_;
  const automation::DateTime now = Server().Now();
  request.timed_out = [&](automation::DateTime last_visit) { return HasTimedOut(last_visit, user_time_out_, now); };
  const store::LeaveResult result = store::Leave(*connection, request, now);
  const std::string& name = result.leaving_name;
  if (result.is_visitor) {
    WriteLine("<SCRIPT>");
    WriteLine(" " + window::InFrame(window::kFormFrame, window::kConnectedForm, window::kConnectedField) +
              ".value='false';");
    WriteLine("</SCRIPT>");
  }
  if (!result.left) {
    connection->Close();
    return;
  }

  int32_t code = 0;
  std::string next;
  if (frame_src == "fheader") {
    code = 2;
    next = "CHAT_EXIT";
  } else if (frame_src == "fsync") {
    code = 5;
    next = result.is_visitor ? "CHAT_EXIT" : "CHAT_TIMEOUT";
  }
  if (code != 0) {
    WriteLine("<form name='form_close' action='" + host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME")) +
              "' method='post'>");
    WriteLine("<input type=hidden NAME='QUERY' value='CHAT_MSG_SAVE'>");
    WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
    WriteLine("<input type=hidden NAME='NAME_USER' value='" + host::HtmlEncode(name) + "'>");
    WriteLine("<input type=hidden NAME='ID_CHATEVENT' value='" + std::to_string(code) + "'>");
    WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + std::to_string(index) + "'>");
    WriteLine("<input type=hidden NAME='FRAME_SRC' value='" + next + "'>");
    WriteLine("<input type=hidden NAME='" + std::string(kLeaveTokenField) + "' value='" +
              Server().SignToken(LeaveTokenFields(room_number, code, name), kLeaveTokenSeconds) + "'>");
    WriteLine("</form>");
    WriteLine("<SCRIPT>");
    WriteLine(" document.form_close.submit();");
    WriteLine("</SCRIPT>");
  }
  connection->Close();
}

}  // namespace corvalo::core
