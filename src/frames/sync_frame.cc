// The synchronisation frame, the heartbeat of a chat window: it reloads
// itself every RefreshRate milliseconds, reloads the message list when the
// room holds a newer message, the user list when the room's presence has
// changed, and reports every user silent for longer than UserTimeOut.
#include <string>

#include "core/timeout_rule.h"
#include "core/vintalk.h"
#include "db/recordset.h"
#include "host/html_encode.h"

namespace corvalo::core {

void Vintalk::ShowSync() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  // A value the browser carries that does not read as a date counts as absent,
  // so the window goes on rather than falling silent.
  std::optional<automation::DateTime> last_event = automation::DateTime::Parse(Request().Value("DATE_LASTEVENT"));
  const std::string index = std::to_string(RequestNumber("ID_CHAT_INDEX"));
  const std::string room = std::to_string(room_number);
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));

  for (const char* line : {"<HTML>", "<HEAD>", "<SCRIPT LANGUAGE='JavaScript'>", "function Auto_Refresh(){",
                           "    document.FormAutoRefresh.submit();", "    return;", "}", "</SCRIPT>", "</HEAD>"}) {
    WriteLine(line);
  }
  WriteLine("<BODY bgcolor=" + host::HtmlEncode(Color("SEARCH_BG")) + ">");
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) {
    Write("Base de donnée indisponible.");
    return;
  }
  db::Connection& conn = *connection;
  const int32_t id_user = getID_USER(conn);
  if (!isUserInRoom(conn, id_user, room_number)) {
    chatClose();
  } else {
    if (isUserNotPaused(conn, id_user, room_number)) {
      const int32_t newest = getLastIdChat(conn, room_number);
      WriteLine("<form name='DISPLAY_LIST' method='POST' action='" + script + "' target='FLIST'>");
      WriteLine("<input type=hidden name='QUERY' value='CHAT_MSG_LIST'>");
      WriteLine("<input type=hidden name='ID_ROOM' value='" + room + "'>");
      WriteLine("<input type=hidden name='ID_CHAT_INDEX' value='" + index + "'>");
      WriteLine("</form>");
      WriteLine("<SCRIPT LANGUAGE='JavaScript'>");
      Write("if (parent.FLIST.document.FormRefresh!=null){");
      WriteLine("    var LAST_ID_CHAT;");
      WriteLine("    LAST_ID_CHAT = parent.FLIST.document.FormRefresh.LAST_ID_CHAT.value");
      WriteLine("    if (LAST_ID_CHAT<" + std::to_string(newest) + "){");
      WriteLine("        document.DISPLAY_LIST.submit();");
      WriteLine("    }");
      WriteLine("}");
      WriteLine("</SCRIPT>");

      const automation::DateTime room_time = getDATE_LASTEVENT(conn, room_number);
      if (!last_event || last_event->seconds() - room_time.seconds() < 0) {
        WriteLine("<SCRIPT LANGUAGE='JavaScript'>");
        Write("if (parent.FUSERS.document.FormRefresh!=null){");
        WriteLine("        parent.FUSERS.document.FormRefresh.submit();");
        WriteLine("}");
        WriteLine("</SCRIPT>");
        // A change later in this same second would carry the same stamp and
        // go unseen; until the second is over, carry the one before it, so
        // that the next load reloads the user list once more.
        const automation::DateTime this_second = Server().Now();
        last_event = room_time.seconds() < this_second.seconds() ? room_time : room_time.AddSeconds(-1);
      }
    }
    WriteLine("<form name='form_quit' method='post' action='" + script + "' target='FHIDE'>");
    WriteLine("<input type='hidden' name='QUERY' value='CHAT_QUIT'>");
    WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
    WriteLine("<input type=hidden NAME='ID_USER'>");
    WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
    WriteLine("<input type=hidden NAME='FRAME_SRC' value='FSYNC'>");
    WriteLine("</form>");
    db::Recordset rs;
    rs.Open(conn,
            "SELECT ID_ROOM, ID_USER, DATE_LASTVISIT, PAUSE "
            " FROM ROOM_CHATUSER "
            " WHERE ID_ROOM = " +
                room + " ORDER BY ID_USER DESC ",
            db::CursorType::kStatic);
    const automation::DateTime now = Server().Now();
    for (; !rs.Eof(); rs.MoveNext()) {
      if (!HasTimedOut(rs.Field("DATE_LASTVISIT").ToDate(), user_time_out_, now)) continue;
      WriteLine("<SCRIPT>");
      WriteLine("document.form_quit.ID_USER.value='" + std::to_string(rs.Field("ID_USER").ToInt32()) + "';");
      Write("document.form_quit.submit();");
      WriteLine("</SCRIPT>");
    }
    rs.Close();
  }
  connection->Close();
  Write("<FORM NAME='FormAutoRefresh' method='POST' action='" + script + "'>");
  WriteLine("<input type='hidden' name='QUERY' value='CHAT_SYNC'>");
  WriteLine("<input type='hidden' name='ID_ROOM' value='" + room + "'>");
  WriteLine("<input type='hidden' name='DATE_LASTEVENT' value='" +
            (last_event ? host::HtmlEncode(last_event->ToText()) : std::string()) + "'>");
  WriteLine("<input type=hidden name='ID_CHAT_INDEX' value='" + index + "'>");
  WriteLine("</FORM>");
  WriteLine("<SCRIPT>");
  WriteLine("setTimeout('Auto_Refresh()'," + std::to_string(refresh_rate_) + ")");
  WriteLine("</SCRIPT>");
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
