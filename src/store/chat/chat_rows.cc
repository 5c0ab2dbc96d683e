/*
 * Writes the rows of users, presence, entry floors and events inside the transaction its caller
 * holds, so the several inserts of one user or event stand or fall together. InsertUserRow and
 * InsertEvent take their number first, because the rows that follow carry it. The number
 * InsertEvent returns is what PruneRoom expects as `newest`, so a caller stores the event before
 * it prunes the room.
 */
#include "store/chat/chat_rows.h"

#include "store/schema/next_id.h"
#include "store/schema/search_fold.h"
#include "store/schema/user_name_key.h"

namespace corvalo::store {
namespace {

using automation::Variant;

Variant TextOrNull(std::string_view text) { return text.empty() ? Variant::Null() : Variant(text); }
// Callers pass -1 for "no user", stored as null; 0 and other numbers are stored as they are.
Variant NumberOrNull(int32_t number) { return number == -1 ? Variant::Null() : Variant(number); }

}  // namespace

int32_t InsertUserRow(db::Connection& connection, std::string_view user_name, std::string_view last_name,
                      std::string_view first_name, std::string_view email) {
  const int32_t id_user = NextId(connection, "USERS", "ID_USER");
  connection.Execute(
      "INSERT INTO USERS (ID_USER, USERNAME, LASTNAME, FIRSTNAME, EMAIL) VALUES (?, ?, ?, ?, ?)",
      {Variant(id_user), Variant(user_name), TextOrNull(last_name), TextOrNull(first_name), TextOrNull(email)});
  // An empty name reaches the key as nullopt, matching the null that the insert above stored for
  // it.
  auto known = [](std::string_view name) {
    return name.empty() ? std::nullopt : std::optional<std::string_view>(name);
  };
  StoreUserNameKey(connection, id_user, user_name, known(first_name), known(last_name));
  return id_user;
}

bool StampRoom(db::Connection& connection, int32_t id_room, automation::DateTime now) {
  // The count is of rows matched, not of values altered, so stamping a room twice with the same
  // time still returns true.
  return connection.Execute("UPDATE ROOM SET DATE_LASTEVENT = ? WHERE ID_ROOM = ?", {Variant(now), Variant(id_room)}) >
         0;
}

void InsertPresence(db::Connection& connection, int32_t id_room, int32_t id_user, automation::DateTime now) {
  // A null PAUSE means taking part; SetBreak writes "Y" for a break and null again on return.
  connection.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT, PAUSE) VALUES (?, ?, ?, NULL)",
                     {Variant(id_room), Variant(id_user), Variant(now)});
}

void SetEntryFloor(db::Connection& connection, int32_t id_room, int32_t id_user, int32_t first_id_chat) {
  // The old floor goes first, so that the user has one floor per room. Without an old row the
  // delete does nothing.
  ClearEntryFloor(connection, id_room, id_user);
  connection.Execute("INSERT INTO ENTRY_FLOOR (ID_ROOM, ID_USER, FIRST_ID_CHAT) VALUES (?, ?, ?)",
                     {Variant(id_room), Variant(id_user), Variant(first_id_chat)});
}

void ClearEntryFloor(db::Connection& connection, int32_t id_room, int32_t id_user) {
  connection.Execute("DELETE FROM ENTRY_FLOOR WHERE ID_ROOM = ? AND ID_USER = ?", {Variant(id_room), Variant(id_user)});
}

bool SetBreak(db::Connection& connection, int32_t id_room, int32_t id_user, bool on_break) {
  return connection.Execute("UPDATE ROOM_CHATUSER SET PAUSE = ? WHERE ID_ROOM = ? AND ID_USER = ?",
                            {on_break ? Variant("Y") : Variant::Null(), Variant(id_room), Variant(id_user)}) > 0;
}

void StampVisit(db::Connection& connection, int32_t id_room, int32_t id_user, automation::DateTime now) {
  connection.Execute("UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = ? WHERE ID_ROOM = ? AND ID_USER = ?",
                     {Variant(now), Variant(id_room), Variant(id_user)});
}

int32_t InsertEvent(db::Connection& connection, const NewEvent& event, automation::DateTime now) {
  const int32_t id_chat = NextId(connection, "CHAT", "ID_CHAT");
  // Empty text is stored as "", unlike an empty icon, which becomes null.
  connection.Execute(
      "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, CHATICON, TEXT, DATE_CREATION)"
      " VALUES (?, ?, ?, ?, ?, ?, ?)",
      {Variant(id_chat), Variant(event.code), NumberOrNull(event.from), NumberOrNull(event.to), TextOrNull(event.icon),
       Variant(event.text), Variant(now)});
  connection.Execute("INSERT INTO CHAT_FOLDED (ID_CHAT, FOLDED_TEXT) VALUES (?, ?)",
                     {Variant(id_chat), Variant(SearchFold(event.text))});
  connection.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (?, ?)", {Variant(event.room), Variant(id_chat)});
  // Either value alone is enough for a row: a save key without an address stores the address as
  // "", and an address without a save key stores a null key.
  if (!event.address.empty() || !event.save_key.empty()) {
    connection.Execute("INSERT INTO SITE_POSTER (ID_CHAT, ADDRESS, SAVE_KEY) VALUES (?, ?, ?)",
                       {Variant(id_chat), Variant(event.address), TextOrNull(event.save_key)});
  }
  return id_chat;
}

void PruneRoom(db::Connection& connection, int32_t id_room, int32_t max_kept, int32_t newest) {
  if (max_kept == -1) return;
  const int32_t count = connection.Query("SELECT COUNT(*) FROM ROOM_EVENT WHERE ID_ROOM = ?", {Variant(id_room)})
                            ->Field(size_t{0})
                            .ToInt32();
  // From here on there is something to delete: 12 events with a maximum of 10 give offset 2, so
  // the third oldest becomes the boundary and the two before it go.
  if (count <= max_kept) return;
  // The first event kept is the one `count - max_kept` places after the
  // oldest; past the end (a negative maximum) only the newest stays.
  auto first_kept = connection.Query(
      "SELECT ID_CHAT FROM ROOM_EVENT WHERE ID_ROOM = ? ORDER BY DATE_CREATION ASC, ID_CHAT ASC LIMIT 1 OFFSET ?",
      {Variant(id_room), Variant(count - max_kept)});
  // A maximum of 0 also runs past the end, since the offset then equals the count, and the
  // boundary falls back to `newest`.
  const int32_t boundary = first_kept->Eof() ? newest : first_kept->Field(size_t{0}).ToInt32();
  // The boundary was found by time, but the delete compares numbers. The two agree only while a
  // higher number never carries an earlier time, which is why callers take `now` once the
  // ChatWrite holds its locks. The comparison is strict, so the boundary event itself stays.
  connection.Execute(
      "DELETE FROM CHAT WHERE ID_CHAT IN (SELECT ID_CHAT FROM ROOM_EVENT WHERE ID_ROOM = ? AND ID_CHAT < ?)",
      {Variant(id_room), Variant(boundary)});
}

}  // namespace corvalo::store
