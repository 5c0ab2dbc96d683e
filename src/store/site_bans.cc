/*
 * Keeps ban rows in SITE_BAN and removes a user from the rooms it is present in. Adding and
 * lifting go through an AdminChange that is finished before the result is returned, listing opens
 * and closes its own connection, and the login check is one query on the caller's. The two
 * last-named reads filter by time themselves, so a ban that ran out has no effect even while its
 * row remains. Adding a ban does not touch presence; that is the separate PutOutOfEveryRoom.
 */
#include "store/site_bans.h"

#include "store/admin_statements.h"
#include "store/chat_lookups.h"
#include "store/chat_rows.h"
#include "store/helper.h"
#include "store/name_key.h"

namespace corvalo::store {
namespace {

using automation::DateTime;
using automation::Variant;

constexpr const char* kTable = "SITE_BAN";

// The same letters stand in the SQL of IsLoginBanned and in ReadBans, which takes anything but "N"
// for an address.
const char* KindFlag(BanKind kind) { return kind == BanKind::kName ? "N" : "A"; }

}  // namespace

int32_t AddBan(std::string_view connect_string, const Ban& ban, DateTime now) {
  AdminChange change(connect_string, kTable);
  db::Connection& connection = change.connection();
  // The exact opposite of the in-force test: a ban until 12:00 still counts at 11:59:59, and at
  // 12:00:00 it is ignored by the reads and deleted here.
  connection.Execute("DELETE FROM SITE_BAN WHERE DATE_UNTIL IS NOT NULL AND DATE_UNTIL <= ?", {Variant(now)});
  const int32_t id = NextId(connection, kTable, "ID_BAN");
  // An empty reason is stored as null, which ReadBans turns back into "". NAME_KEY is filled for
  // name bans only.
  connection.Execute(
      "INSERT INTO SITE_BAN (ID_BAN, KIND, BAN_VALUE, REASON, DATE_UNTIL, DATE_CREATED, NAME_KEY)"
      " VALUES (?, ?, ?, ?, ?, ?, ?)",
      {Variant(id), Variant(KindFlag(ban.kind)), Variant(ban.value),
       ban.reason.empty() ? Variant() : Variant(ban.reason), ban.until ? Variant(*ban.until) : Variant(), Variant(now),
       ban.kind == BanKind::kName ? Variant(NameKey(ban.value)) : Variant()});
  change.Finish();
  return id;
}

std::vector<Ban> ReadBans(std::string_view connect_string, DateTime now) {
  auto connection = OpenDatabase(connect_string);
  std::vector<Ban> bans;
  {
    auto rows = connection->Query(
        "SELECT ID_BAN, KIND, BAN_VALUE, REASON, DATE_UNTIL, DATE_CREATED FROM SITE_BAN"
        " WHERE DATE_UNTIL IS NULL OR DATE_UNTIL > ? ORDER BY ID_BAN",
        {Variant(now)});
    for (; !rows->Eof(); rows->MoveNext()) {
      Ban ban;
      ban.id = rows->Field(size_t{0}).ToInt32();
      ban.kind = rows->Field(size_t{1}).ToText() == "N" ? BanKind::kName : BanKind::kAddress;
      ban.value = rows->Field(size_t{2}).ToText();
      const Variant reason = rows->Field(size_t{3});
      if (!reason.IsNull()) ban.reason = reason.ToText();
      const Variant until = rows->Field(size_t{4});
      if (!until.IsNull()) ban.until = until.ToDate();
      ban.created = rows->Field(size_t{5}).ToDate();
      bans.push_back(std::move(ban));
    }
  }
  connection->Close();
  return bans;
}

bool RemoveBan(std::string_view connect_string, int32_t id) {
  AdminChange change(connect_string, kTable);
  const bool removed = change.connection().Execute("DELETE FROM SITE_BAN WHERE ID_BAN = ?", {Variant(id)}) > 0;
  change.Finish();
  return removed;
}

bool IsLoginBanned(db::Connection& connection, std::string_view name, std::string_view chat_name,
                   std::string_view address, DateTime now) {
  // COUNT yields one row even when nothing matches, so the field is read without an Eof test.
  auto rows = connection.Query(
      "SELECT COUNT(*) FROM SITE_BAN WHERE ((KIND = 'N' AND (BAN_VALUE IN (?, ?) OR NAME_KEY IN (?, ?)))"
      " OR (KIND = 'A' AND BAN_VALUE = ?)) AND (DATE_UNTIL IS NULL OR DATE_UNTIL > ?)",
      {Variant(name), Variant(chat_name), Variant(NameKey(name)), Variant(NameKey(chat_name)), Variant(address),
       Variant(now)});
  return rows->Field(size_t{0}).ToInt32() > 0;
}

int32_t PutOutOfEveryRoom(db::Connection& connection, std::string_view chat_name, const Clock& clock) {
  return RunChatWrite(connection, [&](ChatWrite& write) {
    const int32_t id_user = FindUserId(connection, chat_name);
    if (id_user < 0) return 0;
    // The rooms are collected before the delete, which would lose the list; an unknown or absent
    // user returns 0 with nothing changed or committed.
    std::vector<int32_t> rooms;
    {
      auto rows = connection.Query("SELECT ID_ROOM FROM ROOM_CHATUSER WHERE ID_USER = ?", {Variant(id_user)});
      for (; !rows->Eof(); rows->MoveNext()) rooms.push_back(rows->Field(size_t{0}).ToInt32());
    }
    if (rooms.empty()) return 0;
    const DateTime now = clock();
    for (int32_t id_room : rooms) StampRoom(connection, id_room, now);
    connection.Execute("DELETE FROM ROOM_CHATUSER WHERE ID_USER = ?", {Variant(id_user)});
    write.Commit();
    return static_cast<int32_t>(rooms.size());
  });
}

}  // namespace corvalo::store
