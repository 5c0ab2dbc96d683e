/*
 * Builds one SELECT out of a history query and turns its rows into events, and removes a single
 * event together with its room link. Optional conditions add their SQL text and their parameter in
 * the same step, so the two stay matched. Both functions open a connection from the connect string
 * for the call and close it before they return.
 */
#include "store/chat/room_history.h"

#include <algorithm>

#include "store/chat/chat_write.h"
#include "store/schema/database_routines.h"

namespace corvalo::store {
namespace {

using automation::Variant;

std::string TextOrEmpty(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }

}  // namespace

std::vector<RoomEvent> ReadRoomHistory(std::string_view connect_string, const HistoryQuery& query) {
  std::string sql =
      "SELECT CHAT.ID_CHAT, CHAT.DATE_CREATION, CHAT.ID_CHATEVENT,"
      " COALESCE(SENDER.USERNAME, GONE_SENDER.USERNAME), COALESCE(RECIPIENT.USERNAME, GONE_RECIPIENT.USERNAME),"
      " CHAT.ID_USER_TO, CHAT.TEXT, SITE_POSTER.ADDRESS FROM ROOM_CHAT JOIN CHAT ON CHAT.ID_CHAT = ROOM_CHAT.ID_CHAT"
      " LEFT JOIN USERS SENDER ON SENDER.ID_USER = CHAT.ID_USER_FROM"
      " LEFT JOIN USERS RECIPIENT ON RECIPIENT.ID_USER = CHAT.ID_USER_TO"
      // A user who has gone keeps the name the events were posted under.
      " LEFT JOIN DEPARTED_USER GONE_SENDER ON GONE_SENDER.ID_USER = CHAT.ID_USER_FROM"
      " LEFT JOIN DEPARTED_USER GONE_RECIPIENT ON GONE_RECIPIENT.ID_USER = CHAT.ID_USER_TO"
      " LEFT JOIN SITE_POSTER ON SITE_POSTER.ID_CHAT = CHAT.ID_CHAT"
      " WHERE ROOM_CHAT.ID_ROOM = ?";
  // Parameters are bound by position, so each must be added in the order its "?" enters the text:
  // the room first, then `since`, then `id_chat`.
  db::Params params;
  params.emplace_back(query.id_room);
  if (!query.with_private) sql += " AND CHAT.ID_USER_TO IS NULL";
  if (query.since) {
    sql += " AND CHAT.DATE_CREATION >= ?";
    params.emplace_back(*query.since);
  }
  if (query.id_chat) {
    sql += " AND CHAT.ID_CHAT = ?";
    params.emplace_back(*query.id_chat);
  }
  // The newest first, so that a limit keeps the newest; turned round below.
  sql += " ORDER BY CHAT.ID_CHAT DESC";
  if (query.last) {
    // Negative values are clamped to 0, so `last` -5 selects nothing. With `last` 20 and `skip` 40
    // the 41st to 60th newest events are read. Without `last`, `skip` has no effect.
    sql += " LIMIT " + std::to_string(std::max(*query.last, 0)) + " OFFSET " + std::to_string(std::max(query.skip, 0));
  }

  std::vector<RoomEvent> events;
  auto connection = OpenDatabase(connect_string);
  {
    auto rows = connection->Query(sql, params);
    for (; !rows->Eof(); rows->MoveNext()) {
      RoomEvent event;
      event.id = rows->Field(size_t{0}).ToInt32();
      event.created = rows->Field(size_t{1}).ToDate();
      event.event = rows->Field(size_t{2}).ToInt32();
      event.from = TextOrEmpty(rows->Field(size_t{3}));
      event.to = TextOrEmpty(rows->Field(size_t{4}));
      // Taken from the recipient's number, not the name, so an event whose recipient is in neither
      // user table still counts as private although `to` is empty.
      event.is_private = !rows->Field(size_t{5}).IsNull();
      event.text = TextOrEmpty(rows->Field(size_t{6}));
      event.address = TextOrEmpty(rows->Field(size_t{7}));
      events.push_back(std::move(event));
    }
  }
  connection->Close();
  // With `last` 2 and events 7, 8, 9 the rows arrive as 9, 8 and are returned as 8, 9.
  if (!query.newest_first) std::reverse(events.begin(), events.end());
  return events;
}

bool DeleteRoomEvent(std::string_view connect_string, int32_t id_room, int32_t id_chat) {
  auto connection = OpenDatabase(connect_string);
  const bool deleted = RunChatWrite(*connection, [&](ChatWrite& write) {
    const db::Params params = {Variant(id_room), Variant(id_chat)};
    // The link goes first because its row count is the test that the event belongs to this room:
    // at 0 the function leaves before it touches CHAT or commits, so another room's event number
    // deletes nothing.
    if (connection->Execute("DELETE FROM ROOM_CHAT WHERE ID_ROOM = ? AND ID_CHAT = ?", params) == 0) return false;
    connection->Execute("DELETE FROM CHAT WHERE ID_CHAT = ?", {Variant(id_chat)});
    write.Commit();
    return true;
  });
  connection->Close();
  return deleted;
}

}  // namespace corvalo::store
