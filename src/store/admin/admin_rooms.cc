/*
 * Lists, adds, retitles and deletes rooms. Adding and retitling lock only ROOM, through the shared
 * admin change; deleting also touches the tables that refer to a room, so it runs as a chat write
 * instead. In each case the lookup and the write it decides on share one transaction.
 */
#include "store/admin/admin_rooms.h"

#include <string>

#include "automation/error.h"
#include "store/chat/chat_write.h"
#include "store/schema/database_routines.h"
#include "store/schema/like_pattern.h"
#include "store/schema/next_id.h"

namespace corvalo::store {
namespace {

using automation::Variant;

constexpr const char* kTable = "ROOM";

}  // namespace

std::vector<RoomRow> ReadRoomList(std::string_view connect_string) {
  std::vector<RoomRow> rooms;
  ReadAdminRows(connect_string, "SELECT * FROM ROOM ORDER BY ID_ROOM",
                {1315, "Corvalo rooms", "Corvalo is not able to retrieve the rooms from the database"},
                [&](db::Recordset& row) {
                  Variant title = row.Field("TITLE");
                  rooms.push_back({row.Field("ID_ROOM").ToInt32(), title.IsNull() ? "" : title.ToText()});
                });
  return rooms;
}

std::optional<int32_t> InsertRoom(std::string_view connect_string, std::string_view title) {
  AdminChange change(connect_string, kTable);
  auto rows =
      change.Rows(std::string("SELECT * FROM ROOM WHERE TITLE LIKE ?") + kLikeEscape, {Variant(LikeLiteral(title))});
  // Returning without Finish rolls the transaction back and frees the lock.
  if (!rows->Eof()) return std::nullopt;
  rows->AddNew();
  const int32_t id = NextId(change.connection(), kTable, "ID_ROOM");
  rows->SetField("ID_ROOM", Variant(id));
  rows->SetField("TITLE", Variant(title));
  rows->Update();
  change.Finish(rows);
  return id;
}

NewName RetitleRoom(std::string_view connect_string, int32_t id, std::string_view title) {
  // The query returns the room itself plus each room with a matching title. Retitling room 3 to a
  // title held by room 5 yields both rows, hence kTaken; a mere change of case in its own title
  // yields room 3 alone, hence kFree.
  return RenameAdminRow(connect_string, {kTable, "ID_ROOM", "TITLE"}, id,
                        "SELECT * FROM ROOM WHERE ID_ROOM = " + std::to_string(id) + " OR TITLE LIKE ?" + kLikeEscape,
                        {Variant(LikeLiteral(title))}, title, [&] {
                          automation::RaiseNumbered(
                              1410, "Corvalo room",
                              "Corvalo didn't manage to modify the title : " + std::string(title));
                        });
}

namespace {

// Deletes the rooms `where` selects (a condition on ID_ROOM) and what belongs to them.
bool DeleteRooms(std::string_view connect_string, const std::string& where, const db::Params& params) {
  // `where` is repeated in five statements with the same `params`, so it may name only ID_ROOM, a
  // column each of these tables has.
  std::unique_ptr<db::Connection> connection = OpenDatabase(connect_string);
  const bool deleted = RunChatWrite(*connection, [&](ChatWrite& write) {
    // Events go first: they are found through ROOM_CHAT, and once the next statement has removed
    // those links nothing would lead to them.
    connection->Execute("DELETE FROM CHAT WHERE ID_CHAT IN (SELECT ID_CHAT FROM ROOM_CHAT WHERE " + where + ")",
                        params);
    connection->Execute("DELETE FROM ROOM_CHAT WHERE " + where, params);
    connection->Execute("DELETE FROM ROOM_CHATUSER WHERE " + where, params);
    connection->Execute("DELETE FROM ENTRY_FLOOR WHERE " + where, params);
    // Only the count from ROOM decides the result; leftover rows removed from the other tables do
    // not make it true.
    const bool any = connection->Execute("DELETE FROM ROOM WHERE " + where, params) > 0;
    write.Commit();
    return any;
  });
  // CloseDatabase takes a recordset as well, and none was opened here.
  std::unique_ptr<db::Recordset> none;
  CloseDatabase(connection, none);
  return deleted;
}

}  // namespace

bool DeleteRoomRow(std::string_view connect_string, int32_t id) {
  return DeleteRooms(connect_string, "ID_ROOM = ?", {Variant(id)});
}

// A condition that holds for each numbered room, so that the shared statements need no separate
// form without WHERE.
void DeleteEveryRoom(std::string_view connect_string) { DeleteRooms(connect_string, "ID_ROOM IS NOT NULL", {}); }

}  // namespace corvalo::store
