/*
 * Reads and deletes the rows that tie users to rooms. The list and both deletions hand their SQL
 * to the shared admin helpers, which open, lock, commit and close; the last-visit lookup manages
 * its own connection. Numbers are put into the SQL as text, which works because they are int32_t
 * values.
 */
#include "store/admin/admin_presence.h"

#include <string>

#include "store/schema/database_routines.h"

namespace corvalo::store {
namespace {

// The table the write transactions lock; it must stay the one their SQL changes.
constexpr const char* kTable = "ROOM_CHATUSER";

}  // namespace

std::vector<UserEntry> ReadPresentUsers(std::string_view connect_string, int32_t id_room) {
  std::vector<UserEntry> users;
  // Both joined tables have an ID_USER column, so the user number is selected under the alias ID
  // and read back by that name.
  ReadAdminRows(connect_string,
                "SELECT USERS.ID_USER AS ID, * FROM USERS, ROOM_CHATUSER"
                " WHERE USERS.ID_USER = ROOM_CHATUSER.ID_USER"
                " AND ROOM_CHATUSER.ID_ROOM = " +
                    std::to_string(id_room) + " ORDER BY USERS.ID_USER",
                {1700, "Corvalo ActiveUsers", "Corvalo is not able to retrieve the active users from the database"},
                [&](db::Recordset& row) { users.push_back(ReadUserEntry(row, "ID")); });
  return users;
}

std::optional<automation::Variant> ReadLastVisit(std::string_view connect_string, int32_t id_room, int32_t id_user) {
  auto connection = OpenDatabase(connect_string);
  auto rows = OpenReadRecordset(*connection, "SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_USER = " +
                                                 std::to_string(id_user) + " AND ID_ROOM = " + std::to_string(id_room));
  // On this early return the owning pointers release the recordset first, then the connection.
  if (rows->Eof()) return std::nullopt;
  // Taken before the close, since the recordset is closed with the connection.
  automation::Variant visit = rows->Field("DATE_LASTVISIT");
  CloseDatabase(connection, rows);
  return visit;
}

bool DeletePresenceRow(std::string_view connect_string, int32_t id_room, int32_t id_user) {
  return DeleteFirstAdminRow(connect_string, kTable,
                             "SELECT * FROM ROOM_CHATUSER WHERE ID_USER = " + std::to_string(id_user) +
                                 " AND ID_ROOM = " + std::to_string(id_room));
}

void DeleteRoomPresence(std::string_view connect_string, int32_t id_room) {
  ExecuteAdminChange(connect_string, kTable, "DELETE FROM ROOM_CHATUSER WHERE ID_ROOM = " + std::to_string(id_room));
}

}  // namespace corvalo::store
