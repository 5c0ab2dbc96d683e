// Storing one chat event, shared by room entry and the save action.
#include <string>

#include "core/row_update.h"
#include "core/vintalk.h"
#include "db/recordset.h"

namespace corvalo::core {
namespace {

using automation::Variant;
using db::CursorType;
using db::LockType;

Variant NumberOrNull(int32_t number) { return number == -1 ? Variant::Null() : Variant(number); }

}  // namespace

void Vintalk::SaveMsgDB(db::Connection& oConn, int32_t lngID_CHATEVENT, int32_t lngID_USER_FROM, int32_t lngID_USER_TO,
                        const std::string& strCHATICON, const std::string& strMessage, int32_t lngID_ROOM) {
  const automation::DateTime now = Server().Now();
  const std::string room = std::to_string(lngID_ROOM);
  // The number is taken and the event, its link, the last-visit stamp and the
  // pruning written as one: two saves at once never draw the same number,
  // and a failure stores nothing.
  db::WriteTransaction transaction(oConn, {"CHAT", "ROOM_CHAT", "ROOM_CHATUSER"});
  db::Recordset rs;
  const int32_t id_chat = GetCounter(oConn, "CHAT", "ID_CHAT");
  rs.Open(oConn,
          "SELECT * "
          " FROM CHAT",
          CursorType::kKeyset, LockType::kOptimistic);
  rs.AddNew();
  rs.SetField("ID_CHAT", Variant(id_chat));
  rs.SetField("ID_CHATEVENT", Variant(lngID_CHATEVENT));
  rs.SetField("ID_USER_FROM", NumberOrNull(lngID_USER_FROM));
  rs.SetField("ID_USER_TO", NumberOrNull(lngID_USER_TO));
  rs.SetField("CHATICON", strCHATICON.empty() ? Variant::Null() : Variant(strCHATICON));
  rs.SetField("TEXT", Variant(strMessage));
  rs.SetField("DATE_CREATION", Variant(now));
  rs.Update();
  rs.Close();
  oConn.Execute("INSERT INTO ROOM_CHAT(ID_ROOM,ID_CHAT) VALUES(" + room + "," + std::to_string(id_chat) + ")");

  // The poster's (or the entering visitor's) sign of life; a missing
  // presence row has nothing to stamp.
  std::string stamp;
  if (lngID_CHATEVENT == 3 || lngID_CHATEVENT == 4) {
    stamp =
        "SELECT DATE_LASTVISIT "
        " FROM ROOM_CHATUSER"
        " WHERE (ID_ROOM =" +
        room + " AND ID_USER = " + std::to_string(lngID_USER_FROM) + ")";
  } else if (lngID_CHATEVENT == 1) {
    stamp =
        "SELECT DATE_LASTVISIT "
        " FROM ROOM_CHATUSER"
        " WHERE ID_ROOM=" +
        room + " AND ID_USER=" + std::to_string(getID_USER(oConn));
  }
  if (!stamp.empty()) SetFirstRowField(oConn, stamp, "DATE_LASTVISIT", Variant(now));

  if (max_msg_nb_ != -1) {
    rs.Open(oConn,
            "SELECT COUNT(*) AS CPT"
            " FROM CHAT, ROOM_CHAT"
            " WHERE ID_ROOM=" +
                room + " AND CHAT.ID_CHAT=ROOM_CHAT.ID_CHAT",
            CursorType::kStatic);
    const int32_t count = rs.Field("CPT").ToInt32();
    rs.Close();
    if (count > max_msg_nb_) {
      rs.Open(oConn,
              "SELECT CHAT.ID_CHAT "
              " FROM CHAT, ROOM_CHAT "
              " WHERE ID_ROOM=" +
                  room +
                  " AND CHAT.ID_CHAT=ROOM_CHAT.ID_CHAT"
                  " ORDER BY DATE_CREATION ASC, CHAT.ID_CHAT ASC",
              CursorType::kStatic);
      rs.Move(count - max_msg_nb_);
      const int32_t boundary = rs.Eof() ? id_chat : rs.Field("ID_CHAT").ToInt32();
      rs.Close();
      oConn.Execute(
          " DELETE * "
          "  FROM CHAT "
          "  WHERE ID_CHAT IN (SELECT ID_CHAT FROM ROOM_CHAT WHERE ID_ROOM=" +
          room +
          " )"
          "  AND ID_CHAT<" +
          std::to_string(boundary));
    }
  }
  transaction.Commit();
}

}  // namespace corvalo::core
