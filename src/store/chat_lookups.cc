/*
 * Looks up and changes users, rooms and presence rows on a connection the caller owns. Numbers are
 * written into the SQL text, while user names and other texts go in as parameters or field values.
 * Reads mostly use a read-only recordset; changes go through an updatable one, where fields are
 * set and Update stores the row. PlaceUserInRoom and AddUser wrap their steps in a
 * WriteTransaction and commit last. A null PAUSE marks a user as taking part, a rule that the
 * writing and the reading functions share.
 */
#include "store/chat_lookups.h"

#include "automation/error.h"
#include "db/recordset.h"
#include "store/helper.h"

namespace corvalo::store {
namespace {

using automation::Variant;
using db::CursorType;
using db::LockType;
using db::Recordset;

// A read-mode recordset on `sql`.
void OpenRead(Recordset& recordset, db::Connection& connection, const std::string& sql, const db::Params& params = {}) {
  recordset.Open(connection, sql, CursorType::kStatic, LockType::kReadOnly, params);
}

// Keyset cursor with optimistic locking, so the caller can edit, add and delete rows through the
// recordset; OpenRead's read-only one does not allow that.
void OpenWrite(Recordset& recordset, db::Connection& connection, const std::string& sql) {
  recordset.Open(connection, sql, CursorType::kKeyset, LockType::kOptimistic);
}

// Null for an empty detail.
Variant TextOrNull(std::string_view text) { return text.empty() ? Variant::Null() : Variant(text); }

// Table and column names cannot be bound as parameters, so only ASCII letters, digits and
// underscores pass: "ID_USER" does, while "USERS U" and an empty name do not.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int32_t FindUserId(db::Connection& connection, std::string_view user_name) {
  auto rows = connection.Query("SELECT ID_USER FROM USERS WHERE USERNAME = ?", {Variant(user_name)});
  // The -1 for an unknown name can be handed straight to FindPresence, which answers it as absent.
  return rows->Eof() ? -1 : rows->Field("ID_USER").ToInt32();
}

std::string FindUserName(db::Connection& connection, int32_t id_user) {
  Recordset rs;
  OpenRead(rs, connection,
           "SELECT USERNAME"
           " FROM USERS"
           " WHERE ID_USER =" +
               std::to_string(id_user));
  return rs.Eof() ? std::string() : rs.Field("USERNAME").ToText();
}

int32_t LastChatId(db::Connection& connection, int32_t id_room) {
  Recordset rs;
  OpenRead(rs, connection,
           "SELECT MAX(ID_CHAT)"
           " FROM ROOM_CHAT"
           " WHERE ID_ROOM = " +
               std::to_string(id_room));
  // MAX without GROUP BY yields one row even for a room with no events, so no Eof test is needed;
  // the value is null then and becomes 0.
  Variant largest = rs.Field(size_t{0});
  return largest.IsNull() ? 0 : largest.ToInt32();
}

automation::DateTime RoomLastEvent(db::Connection& connection, int32_t id_room) {
  Recordset rs;
  OpenRead(rs, connection,
           "SELECT DATE_LASTEVENT "
           "FROM ROOM "
           "WHERE ID_ROOM = " +
               std::to_string(id_room));
  return rs.Field("DATE_LASTEVENT").ToDate();
}

int16_t PlaceUserInRoom(db::Connection& connection, int32_t id_room, int32_t id_user, automation::DateTime now) {
  // Covers both tables, so the room's new stamp and the presence row are committed together or not
  // at all.
  db::WriteTransaction transaction(connection, {"ROOM", "ROOM_CHATUSER"});
  Recordset rs;
  OpenWrite(rs, connection,
            " SELECT * "
            " FROM ROOM "
            " WHERE ID_ROOM = " +
                std::to_string(id_room));
  // Result 1 means there is no such room; nothing has been written at this point and the
  // transaction is left uncommitted.
  if (rs.Eof()) return 1;
  rs.SetField("DATE_LASTEVENT", Variant(now));
  rs.Update();
  // The same recordset is opened again on ROOM_CHATUSER below, so it is closed first.
  rs.Close();

  OpenWrite(rs, connection, " SELECT * FROM ROOM_CHATUSER");
  rs.AddNew();
  rs.SetField("ID_ROOM", Variant(id_room));
  rs.SetField("ID_USER", Variant(id_user));
  rs.SetField("DATE_LASTVISIT", Variant(now));
  rs.SetField("PAUSE", Variant::Null());
  rs.Update();
  rs.Close();
  transaction.Commit();
  return 0;
}

int32_t NextCounter(db::Connection& connection, std::string_view table, std::string_view column) {
  if (!IsPlainName(table) || !IsPlainName(column)) {
    automation::RaiseRuntime(automation::kInvalidArgument, "Vintalk", "GetCounter takes plain names");
  }
  return NextId(connection, table, column);
}

int32_t AddUser(db::Connection& connection, std::string_view user_name, std::string_view last_name,
                std::string_view first_name, std::string_view email) {
  db::WriteTransaction transaction(connection, {"USERS"});
  Recordset rs;
  OpenWrite(rs, connection,
            " SELECT * "
            " FROM USERS");
  rs.AddNew();
  // The number is drawn inside the transaction that also stores the row using it.
  const int32_t id_user = NextCounter(connection, "USERS", "ID_USER");
  rs.SetField("ID_USER", Variant(id_user));
  rs.SetField("USERNAME", Variant(user_name));
  // Empty details are stored as null, not as empty text; FindIdentity relies on this to notice a
  // missing name.
  rs.SetField("LASTNAME", TextOrNull(last_name));
  rs.SetField("FIRSTNAME", TextOrNull(first_name));
  rs.SetField("EMAIL", TextOrNull(email));
  rs.Update();
  rs.Close();
  transaction.Commit();
  return id_user;
}

int32_t CountUsersTakingPart(db::Connection& connection, int32_t id_room) {
  Recordset rs;
  OpenRead(rs, connection,
           "SELECT COUNT(ID_USER)"
           " FROM ROOM_CHATUSER"
           " WHERE ID_ROOM = " +
               std::to_string(id_room) + " AND PAUSE IS NULL ");
  return rs.Eof() ? 0 : rs.Field(size_t{0}).ToInt32();
}

std::string FindUserEmail(db::Connection& connection, int32_t id_user) {
  Recordset rs;
  OpenRead(rs, connection,
           "SELECT EMAIL"
           " FROM USERS"
           " WHERE ID_USER =" +
               std::to_string(id_user));
  if (rs.Eof()) return {};
  Variant email = rs.Field("EMAIL");
  // A null address and an unknown user both come back as an empty string, so the result does not
  // tell them apart.
  return email.IsNull() ? std::string() : email.ToText();
}

std::string FindIdentity(db::Connection& connection, int32_t id_user) {
  Recordset rs;
  OpenRead(rs, connection,
           "SELECT USERNAME, LASTNAME, FIRSTNAME"
           " FROM USERS"
           " WHERE ID_USER=" +
               std::to_string(id_user));
  if (rs.Eof()) return {};
  Variant last = rs.Field("LASTNAME");
  Variant first = rs.Field("FIRSTNAME");
  // Both names are needed for the full form: "Ann" and "Lee" give "Ann Lee", but "Ann" with a null
  // last name gives the user name alone.
  if (last.IsNull() || first.IsNull()) return rs.Field("USERNAME").ToText();
  return first.ToText() + " " + last.ToText();
}

void DeleteUser(db::Connection& connection, int32_t id_user) {
  Recordset rs;
  OpenWrite(rs, connection,
            "SELECT *"
            " FROM USERS"
            " WHERE ID_USER=" +
                std::to_string(id_user));
  // Deletes the USERS row the recordset stands on. No transaction is opened here, so a caller
  // combining this with other writes must hold one itself.
  rs.Delete();
  rs.Close();
}

bool IsPresentInSomeRoom(db::Connection& connection, std::string_view user_name) {
  auto rows = connection.Query(
      "SELECT COUNT(*) FROM ROOM_CHATUSER, USERS"
      " WHERE ROOM_CHATUSER.ID_USER = USERS.ID_USER AND USERS.USERNAME = ?",
      {Variant(user_name)});
  // COUNT gives a row even when nothing matches. A user present in three rooms counts 3, and the
  // join leaves out presence rows that have no USERS row.
  return rows->Field(size_t{0}).ToInt32() > 0;
}

Presence FindPresence(db::Connection& connection, int32_t id_user, int32_t id_room) {
  if (id_user == -1) return Presence::kAbsent;
  Recordset rs;
  OpenRead(rs, connection,
           "SELECT *"
           " FROM ROOM_CHATUSER"
           " WHERE ID_USER =" +
               std::to_string(id_user) + " AND ID_ROOM =" + std::to_string(id_room));
  if (rs.Eof()) return Presence::kAbsent;
  return rs.Field("PAUSE").IsNull() ? Presence::kTakingPart : Presence::kOnBreak;
}

}  // namespace corvalo::store
