// Room entry: the first request of a visit. It finds or registers the
// visitor, refuses a name already present in the room, records the presence
// and the entering event, and answers with the page that opens the chat
// window (or says why it cannot).
#include <string>

#include "core/vintalk.h"
#include "db/recordset.h"
#include "host/html_encode.h"
#include "host/script_encode.h"

namespace corvalo::core {
namespace {

using automation::Variant;
using db::CursorType;
using db::LockType;

enum Outcome { kEntered = 0, kNoSuchRoom = 1, kNameInUse = 2 };

}  // namespace

void Vintalk::Connect(const Variant& lngID_ROOM) {
  const int32_t room = lngID_ROOM.ToInt32();
  WriteLine("<HTML>");
  if (user_name_.empty()) {
    // Output D: no name, back to where the visitor registers.
    WriteLine("<script>alert('" + host::ScriptStringEncode(Label("12")) + "');</script>");
    WriteLine("<body onload='document.BACK.submit();'>");
    WriteLine("<form name='BACK' method='POST' action='" + host::HtmlEncode(close_action_href_) + "'>");
    WriteLine("<input type=hidden name='empty'>");
    WriteLine("</form>");
    WriteLine("</body>");
    WriteLine("</HTML>");
    return;
  }
  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) {
    Write("Base de donnée indisponible.");
    return;
  }
  db::Connection& conn = *connection;
  const std::string room_text = std::to_string(room);
  int32_t id_user = getID_USER(conn);

  db::Recordset rs;
  int32_t index = 0;
  if (last_msg_nb_ != -1) {
    // Read-only cursors suffice for the two reads; only the details refresh writes.
    rs.Open(conn,
            " SELECT COUNT(ID_CHAT) AS CPT"
            " FROM ROOM_CHAT "
            " WHERE ID_ROOM=" +
                room_text,
            CursorType::kStatic);
    const int32_t count = rs.Field("CPT").ToInt32();
    rs.Close();
    rs.Open(conn,
            " SELECT ID_CHAT "
            " FROM ROOM_CHAT "
            " WHERE ID_ROOM=" +
                room_text + " ORDER BY ID_CHAT ASC",
            CursorType::kStatic);
    if (rs.Eof()) {
      index = -1;
    } else {
      if (count > last_msg_nb_) rs.Move(count - last_msg_nb_);
      // Showing no earlier event (LastMsgNb 0) starts one past the newest.
      index = rs.Eof() ? getLastIdChat(conn, room) + 1 : rs.Field("ID_CHAT").ToInt32();
    }
    rs.Close();
  }

  Outcome outcome;
  bool registered_now = false;
  if (id_user == -1) {
    id_user = RegisterUser(conn, user_name_, last_name_, first_name_, email_);
    registered_now = true;
    outcome = static_cast<Outcome>(ConnectUserRoom(conn, room, id_user));
  } else if (isUserInRoom(conn, id_user, room)) {
    outcome = kNameInUse;
  } else {
    if (!first_name_.empty() || !last_name_.empty() || !email_.empty()) {
      rs.Open(conn,
              " SELECT * "
              " FROM USERS "
              " WHERE USERNAME=?",
              CursorType::kKeyset, LockType::kOptimistic, {Variant(user_name_)});
      bool changed = false;
      for (const auto& [column, value] : {std::pair<const char*, const std::string*>{"LASTNAME", &last_name_},
                                          {"FIRSTNAME", &first_name_},
                                          {"EMAIL", &email_}}) {
        Variant stored = rs.Field(column);
        if (!value->empty() && !stored.IsNull() && stored.ToText() != *value) {
          rs.SetField(column, Variant(*value));
          changed = true;
        }
      }
      if (changed) rs.Update();
      rs.Close();
    }
    outcome = static_cast<Outcome>(ConnectUserRoom(conn, room, id_user));
  }

  switch (outcome) {
    case kEntered: {
      std::string identity = getIdentity();
      const std::string text = Truncate(msg_enter_, "<user>", identity, max_msg_size_);
      SaveMsgDB(conn, 1, -1, -1, "", text, room);
      connection->Close();
      const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
      WriteLine("<body onload='javascript:document.REDIRECT_FRAME.submit();'>");
      WriteLine("<form name='REDIRECT_FRAME' method='POST' action='" + script + "'>");
      WriteLine("<input type=hidden name='QUERY' value='CHAT_FRAME'>");
      WriteLine("<input type=hidden name='ID_ROOM' value='" + room_text + "'>");
      WriteLine("<input type=hidden name='ID_CHAT_INDEX' value='" + std::to_string(index) + "'>");
      WriteLine("</form>");
      WriteLine("</body>");
      break;
    }
    case kNoSuchRoom:
    case kNameInUse: {
      if (outcome == kNoSuchRoom && registered_now) deleteUser(conn, id_user);
      connection->Close();
      // Output B: why entry is refused, and the way back.
      WriteLine("<body>");
      Write(Label(outcome == kNoSuchRoom ? "14" : "13"));
      WriteLine("<BR>");
      if (!close_action_href_.empty()) {
        WriteLine("<a href=\"javascript:top.open('" + host::HtmlEncode(host::ScriptStringEncode(close_action_href_)) +
                  "','_self');\">" + Label("15") + "</a>");
      } else {
        WriteLine("<a href='javascript:top.close();'>" + Label("15") + "</a>");
      }
      WriteLine("</body>");
      break;
    }
  }
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
