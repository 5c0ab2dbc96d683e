/*
 * Answers small questions about users and rooms on the caller's connection, and adds or deletes a
 * USERS row. The lookups of one user test Eof before they read a field; MAX and COUNT return a row
 * in any case and are read at once. RoomLastEvent tests nothing, so a missing room fails at the
 * read. AddUser alone opens a ChatWrite, around InsertUserRow.
 */
#include "store/chat/chat_lookups.h"

#include "automation/ascii.h"
#include "automation/error.h"
#include "db/recordset.h"
#include "store/chat/chat_rows.h"
#include "store/chat/chat_write.h"
#include "store/schema/display_name.h"
#include "store/schema/next_id.h"

namespace corvalo::store {
namespace {

using automation::Variant;

std::string TextOrEmpty(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }
std::optional<std::string> TextOrNone(const Variant& value) {
  return value.IsNull() ? std::nullopt : std::optional<std::string>(value.ToText());
}

}  // namespace

int32_t FindUserId(db::Connection& connection, std::string_view user_name) {
  auto rows = connection.Query("SELECT ID_USER FROM USERS WHERE USERNAME = ?", {Variant(user_name)});
  return rows->Eof() ? -1 : rows->Field(size_t{0}).ToInt32();
}

std::string FindUserName(db::Connection& connection, int32_t id_user) {
  auto rows = connection.Query("SELECT USERNAME FROM USERS WHERE ID_USER = ?", {Variant(id_user)});
  return rows->Eof() ? std::string() : rows->Field(size_t{0}).ToText();
}

int32_t LastChatId(db::Connection& connection, int32_t id_room) {
  auto rows = connection.Query("SELECT MAX(ID_CHAT) FROM ROOM_CHAT WHERE ID_ROOM = ?", {Variant(id_room)});
  // MAX over a room without events still gives one row, holding null, so null and not Eof marks
  // the empty room.
  Variant largest = rows->Field(size_t{0});
  return largest.IsNull() ? 0 : largest.ToInt32();
}

automation::DateTime RoomLastEvent(db::Connection& connection, int32_t id_room) {
  auto rows = connection.Query("SELECT DATE_LASTEVENT FROM ROOM WHERE ID_ROOM = ?", {Variant(id_room)});
  return rows->Field(size_t{0}).ToDate();
}

int32_t NextCounter(db::Connection& connection, std::string_view table, std::string_view column) {
  // Table and column names cannot be bound as SQL parameters, so they are checked before they go
  // on to PeekNextId.
  if (!automation::IsPlainIdentifier(table) || !automation::IsPlainIdentifier(column)) {
    automation::RaiseRuntime(automation::kInvalidArgument, "Vintalk", "GetCounter takes plain names");
  }
  return PeekNextId(connection, table, column);
}

int32_t AddUser(db::Connection& connection, std::string_view user_name, std::string_view last_name,
                std::string_view first_name, std::string_view email) {
  // The one-argument ChatWrite covers the whole site: on PostgreSQL, ROOM and USERS are locked
  // before the number is taken. An exception from InsertUserRow skips Commit, which rolls the row
  // back.
  ChatWrite write(connection);
  const int32_t id_user = InsertUserRow(connection, user_name, last_name, first_name, email);
  write.Commit();
  return id_user;
}

std::string FindUserEmail(db::Connection& connection, int32_t id_user) {
  auto rows = connection.Query("SELECT EMAIL FROM USERS WHERE ID_USER = ?", {Variant(id_user)});
  return rows->Eof() ? std::string() : TextOrEmpty(rows->Field(size_t{0}));
}

std::string FindIdentity(db::Connection& connection, int32_t id_user) {
  auto rows = connection.Query("SELECT USERNAME, FIRSTNAME, LASTNAME FROM USERS WHERE ID_USER = ?", {Variant(id_user)});
  if (rows->Eof()) return {};
  // A null name is passed as nullopt, not as "", so that DisplayName can tell that it is missing.
  return DisplayName(rows->Field(size_t{0}).ToText(), TextOrNone(rows->Field(size_t{1})),
                     TextOrNone(rows->Field(size_t{2})));
}

void DeleteUser(db::Connection& connection, int32_t id_user) {
  db::Recordset rs;
  rs.Open(connection, "SELECT * FROM USERS WHERE ID_USER = ?", db::CursorType::kKeyset, db::LockType::kOptimistic,
          {Variant(id_user)});
  // Delete acts on the current row, the one the query found; without a match there is none, and
  // the call fails.
  rs.Delete();
  rs.Close();
}

bool IsPresentInSomeRoom(db::Connection& connection, std::string_view user_name) {
  auto rows = connection.Query(
      "SELECT COUNT(*) FROM ROOM_CHATUSER, USERS"
      " WHERE ROOM_CHATUSER.ID_USER = USERS.ID_USER AND USERS.USERNAME = ?",
      {Variant(user_name)});
  // A user present in two rooms counts 2 and an unknown name 0.
  return rows->Field(size_t{0}).ToInt32() > 0;
}

}  // namespace corvalo::store
