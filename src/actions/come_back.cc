// The come-back action: the visitor's break ends; the answer empties the
// search field and posts on to the save action, which records the return.
#include <string>

#include "core/row_update.h"
#include "core/vintalk.h"
#include "host/html_encode.h"

namespace corvalo::core {

void Vintalk::ConnectUser() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  const std::string room = std::to_string(room_number);
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));

  for (const char* line : {"<HTML>", "<HEAD>", "<SCRIPT>", "function refreshFrames(){",
                           "  parent.FSEARCH.document.FORMSEARCH.CRITERIA.value='';",
                           "  parent.FBOTTOM.document.FORM_CONNECTED.CONNECTED.value='true';",
                           "  document.REDIRECT_SAVE.submit();", "}", "</SCRIPT>", "</HEAD>"}) {
    WriteLine(line);
  }
  WriteLine("<BODY BGCOLOR=" + host::HtmlEncode(Color("FRAME_BORDER")) + " onLoad='refreshFrames();'>");
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) {
    Write("Base de donnée indisponible.");
    return;
  }
  db::Connection& conn = *connection;
  const int32_t id_user = getID_USER(conn);
  {
    db::WriteTransaction transaction(conn, {"ROOM_CHATUSER", "ROOM"});
    SetFirstRowField(conn,
                     " SELECT * FROM ROOM_CHATUSER"
                     " WHERE ID_ROOM=" +
                         room + " AND ID_USER=" + std::to_string(id_user),
                     "PAUSE", automation::Variant::Null());
    SetFirstRowField(conn,
                     " SELECT * "
                     " FROM ROOM "
                     " WHERE ID_ROOM = " +
                         room,
                     "DATE_LASTEVENT", automation::Variant(Server().Now()));
    transaction.Commit();
  }
  connection->Close();
  WriteLine("<form name='REDIRECT_SAVE' method='POST' action='" + script + "' target='FHIDE'>");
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
