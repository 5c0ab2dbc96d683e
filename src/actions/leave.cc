// The leave action: the visitor quits from the toolbar, or a synchronisation
// frame reports a user who timed out. The user's presence goes, and the
// answer relays a signed token to the save action, which records the event.
#include <string>

#include "automation/member_table.h"
#include "core/leave_token.h"
#include "core/row_update.h"
#include "core/timeout_rule.h"
#include "core/vintalk.h"
#include "db/recordset.h"
#include "host/html_encode.h"

namespace corvalo::core {

void Vintalk::ChatQuit() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  const int32_t leaving = RequestNumber("ID_USER");
  const std::string frame_src = automation::FoldCase(Request().Value("FRAME_SRC"));
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) {
    Write("Base de donnée indisponible.");
    return;
  }
  db::Connection& conn = *connection;
  const std::string room = std::to_string(room_number);
  const std::string name = getIdentityByID(conn, leaving);
  const bool is_visitor = leaving == getID_USER(conn);
  if (is_visitor) {
    WriteLine("<SCRIPT>");
    WriteLine(" parent.FBOTTOM.document.FORM_CONNECTED.CONNECTED.value='false';");
    WriteLine("</SCRIPT>");
  }

  // Several windows may report the same user at once: the transaction lets
  // the first remove the user and the others find nothing left to do.
  db::WriteTransaction transaction(conn, {"ROOM_CHATUSER", "ROOM", "USERS"});
  db::Recordset rs;
  rs.Open(conn,
          "SELECT * "
          " FROM ROOM_CHATUSER "
          " WHERE ID_ROOM=" +
              room + " AND ID_USER=" + std::to_string(leaving),
          db::CursorType::kKeyset, db::LockType::kOptimistic);
  const bool acts =
      !rs.Eof() && (is_visitor || (frame_src == "fsync" &&
                                   HasTimedOut(rs.Field("DATE_LASTVISIT").ToDate(), user_time_out_, Server().Now())));
  if (!acts) {
    rs.Close();
    connection->Close();
    return;
  }
  rs.Delete();
  rs.Close();
  SetFirstRowField(conn,
                   "SELECT DATE_LASTEVENT "
                   " FROM ROOM "
                   " WHERE ID_ROOM=" +
                       room,
                   "DATE_LASTEVENT", automation::Variant(Server().Now()));
  if (!keep_user_info_) {
    // A user still present in another room keeps the registration, so that
    // the number is not given to someone else while that presence lasts.
    auto elsewhere = conn.Query("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_USER = " + std::to_string(leaving));
    if (elsewhere->Field(size_t{0}).ToInt32() == 0) {
      rs.Open(conn,
              " SELECT * "
              "  FROM USERS "
              "  WHERE ID_USER=" +
                  std::to_string(leaving),
              db::CursorType::kKeyset, db::LockType::kOptimistic);
      if (!rs.Eof()) rs.Delete();
      rs.Close();
    }
  }
  transaction.Commit();

  int32_t code = 0;
  std::string next;
  if (frame_src == "fheader") {
    code = 2;
    next = "CHAT_EXIT";
  } else if (frame_src == "fsync") {
    code = 5;
    next = is_visitor ? "CHAT_EXIT" : "CHAT_TIMEOUT";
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
              Server().SignToken(LeaveTokenFields(room_number, leaving, code, name), kLeaveTokenSeconds) + "'>");
    WriteLine("</form>");
    WriteLine("<SCRIPT>");
    WriteLine(" document.form_close.submit();");
    WriteLine("</SCRIPT>");
  }
  connection->Close();
}

}  // namespace corvalo::core
