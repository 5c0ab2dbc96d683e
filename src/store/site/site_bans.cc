/*
 * Stores bans, finds the one that refuses a login and carries out what an address ban entails.
 * AddBan commits the SITE_BAN row first, then in a second write deletes the covered sessions with
 * their name holds, and last puts each name so freed out of its rooms in a separate chat write. A
 * name ban stops after the first step. FindLoginBan and PutOutOfEveryRoom use the caller's
 * connection, while the other calls open their own from the connect string. Lookups treat a ban
 * whose end equals the current time as over.
 */
#include "store/site/site_bans.h"

#include <stdexcept>

#include "db/recordset.h"
#include "store/admin/admin_statements.h"
#include "store/chat/chat_lookups.h"
#include "store/chat/chat_rows.h"
#include "store/schema/address_range.h"
#include "store/schema/database_routines.h"
#include "store/schema/name_key.h"
#include "store/schema/next_id.h"
#include "store/site/site_write.h"

namespace corvalo::store {
namespace {

using automation::DateTime;
using automation::Variant;

constexpr const char* kTable = "SITE_BAN";

const char* KindFlag(BanKind kind) { return kind == BanKind::kName ? "N" : "A"; }

// ReadBan takes these by position, so a change of order here must be made there too.
constexpr const char* kBanColumns = "ID_BAN, KIND, BAN_VALUE, REASON, DATE_UNTIL, DATE_CREATED";

// The ban at the row of a statement that selects kBanColumns.
Ban ReadBan(db::Recordset& rows) {
  Ban ban;
  ban.id = rows.Field(size_t{0}).ToInt32();
  ban.kind = rows.Field(size_t{1}).ToText() == "N" ? BanKind::kName : BanKind::kAddress;
  ban.value = rows.Field(size_t{2}).ToText();
  const Variant reason = rows.Field(size_t{3});
  if (!reason.IsNull()) ban.reason = reason.ToText();
  const Variant until = rows.Field(size_t{4});
  if (!until.IsNull()) ban.until = until.ToDate();
  ban.created = rows.Field(size_t{5}).ToDate();
  return ban;
}

}  // namespace

BanAdded AddBan(std::string_view connect_string, const Ban& ban, const Clock& clock) {
  std::optional<AddressRange> range;
  if (ban.kind == BanKind::kAddress) {
    range = ParseAddressRange(ban.value);
    // Only the exact text the parser produces is accepted, because the search for the same ban
    // below compares BAN_VALUE as text.
    if (!range || range->text != ban.value) throw std::invalid_argument("not an address as parsed: " + ban.value);
  }
  BanAdded result;
  {
    // This block ends the change before the sessions' write starts on another connection; SQLite
    // admits one writer at a time.
    AdminChange change(connect_string, kTable);
    db::Connection& connection = change.connection();
    const DateTime now = clock();
    // Expired rows go before the search, or a ban that ran out would be found as the same one and
    // block its renewal.
    connection.Execute("DELETE FROM SITE_BAN WHERE DATE_UNTIL IS NOT NULL AND DATE_UNTIL <= ?", {Variant(now)});
    {
      // A name ban is the same as another of the name's key.
      auto same = ban.kind == BanKind::kName
                      ? connection.Query("SELECT ID_BAN FROM SITE_BAN WHERE KIND = 'N' AND NAME_KEY = ?",
                                         {Variant(NameKey(ban.value))})
                      : connection.Query("SELECT ID_BAN FROM SITE_BAN WHERE KIND = 'A' AND BAN_VALUE = ?",
                                         {Variant(ban.value)});
      if (!same->Eof()) result.id = same->Field(size_t{0}).ToInt32();
    }
    if (result.id != 0) {
      change.Finish();
      return result;
    }
    result.id = NextId(connection, kTable, "ID_BAN");
    connection.Execute(
        "INSERT INTO SITE_BAN (ID_BAN, KIND, BAN_VALUE, REASON, DATE_UNTIL, DATE_CREATED, RANGE_FIRST, RANGE_LAST,"
        " NAME_KEY) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {Variant(result.id), Variant(KindFlag(ban.kind)), Variant(ban.value),
         ban.reason.empty() ? Variant() : Variant(ban.reason), ban.until ? Variant(*ban.until) : Variant(),
         Variant(now), range ? Variant(range->first) : Variant(), range ? Variant(range->last) : Variant(),
         ban.kind == BanKind::kName ? Variant(NameKey(ban.value)) : Variant()});
    change.Finish();
    result.added = true;
  }
  // Only a new address ban gets this far; for a name ban sessions_ended stays 0.
  if (!range) return result;
  // The ban is in force before the sessions end, so that none of them is
  // started again in between.
  auto connection = OpenDatabase(connect_string);
  std::vector<std::string> held;
  result.sessions_ended = RunSiteWrite(*connection, SiteTables::kSessions, [&](SiteWrite& write) {
    // Should the body run again, names gathered by an earlier run are dropped.
    held.clear();
    const db::Params covered = {Variant(range->first), Variant(range->last)};
    int32_t sessions = 0;
    {
      // The outer join keeps sessions that hold no name, with a null in the second column: of
      // three covered sessions, two of them holders, all three are counted and two names
      // collected.
      auto rows = connection->Query(
          "SELECT S.ID_SESSION, CASE WHEN H.ID_SESSION IS NULL THEN NULL ELSE S.CHATNAME END"
          " FROM SITE_SESSION S LEFT JOIN SITE_NAME_HOLDER H"
          " ON H.ID_SESSION = S.ID_SESSION WHERE S.KIND = 'C' AND S.ADDRESS_KEY >= ? AND S.ADDRESS_KEY <= ?",
          covered);
      for (; !rows->Eof(); rows->MoveNext()) {
        ++sessions;
        const Variant name = rows->Field(size_t{1});
        if (!name.IsNull()) held.push_back(name.ToText());
      }
    }
    // Holds go first, since the subquery finds them through the session rows deleted next.
    connection->Execute(
        "DELETE FROM SITE_NAME_HOLDER WHERE ID_SESSION IN (SELECT ID_SESSION FROM SITE_SESSION"
        " WHERE KIND = 'C' AND ADDRESS_KEY >= ? AND ADDRESS_KEY <= ?)",
        covered);
    connection->Execute("DELETE FROM SITE_SESSION WHERE KIND = 'C' AND ADDRESS_KEY >= ? AND ADDRESS_KEY <= ?", covered);
    write.Commit();
    return sessions;
  });
  for (const std::string& name : held) PutOutOfEveryRoom(*connection, name, clock);
  connection->Close();
  return result;
}

std::vector<Ban> ReadBans(std::string_view connect_string, DateTime now) {
  auto connection = OpenDatabase(connect_string);
  std::vector<Ban> bans;
  {
    auto rows = connection->Query("SELECT " + std::string(kBanColumns) +
                                      " FROM SITE_BAN WHERE DATE_UNTIL IS NULL OR DATE_UNTIL > ? ORDER BY ID_BAN",
                                  {Variant(now)});
    for (; !rows->Eof(); rows->MoveNext()) bans.push_back(ReadBan(*rows));
  }
  connection->Close();
  return bans;
}

bool RemoveBan(std::string_view connect_string, int32_t id) {
  AdminChange change(connect_string, kTable);
  // The count of deleted rows tells whether the ban existed.
  const bool removed = change.connection().Execute("DELETE FROM SITE_BAN WHERE ID_BAN = ?", {Variant(id)}) > 0;
  change.Finish();
  return removed;
}

std::optional<Ban> FindLoginBan(db::Connection& connection, std::string_view name, std::string_view chat_name,
                                std::string_view address, DateTime now) {
  const std::optional<std::string> key = AddressKey(address);
  const Variant address_key = key ? Variant(*key) : Variant();
  // A null address key makes both range comparisons unknown, so the address part matches nothing.
  // BAN_VALUE is compared as well as NAME_KEY, which lets a row with a null key match its exact
  // spelling. The CASE puts lasting bans first on both engines, which sort nulls differently: of
  // bans until Monday, until Friday and for good, the last one wins, and without it Friday's.
  auto rows = connection.Query(
      "SELECT " + std::string(kBanColumns) +
          " FROM SITE_BAN WHERE ((KIND = 'N' AND (BAN_VALUE IN (?, ?) OR NAME_KEY IN (?, ?)))"
          " OR (KIND = 'A' AND RANGE_FIRST <= ? AND RANGE_LAST >= ?)) AND (DATE_UNTIL IS NULL OR DATE_UNTIL > ?)"
          " ORDER BY CASE WHEN DATE_UNTIL IS NULL THEN 0 ELSE 1 END, DATE_UNTIL DESC, ID_BAN LIMIT 1",
      {Variant(name), Variant(chat_name), Variant(NameKey(name)), Variant(NameKey(chat_name)), address_key, address_key,
       Variant(now)});
  if (rows->Eof()) return std::nullopt;
  return ReadBan(*rows);
}

int32_t PutOutOfEveryRoom(db::Connection& connection, std::string_view chat_name, const Clock& clock) {
  return RunChatWrite(connection, [&](ChatWrite& write) {
    const int32_t id_user = FindUserId(connection, chat_name);
    if (id_user < 0) return 0;
    // Rooms are listed before the delete, which removes the rows telling where the user was.
    std::vector<int32_t> rooms;
    {
      auto rows = connection.Query("SELECT ID_ROOM FROM ROOM_CHATUSER WHERE ID_USER = ?", {Variant(id_user)});
      for (; !rows->Eof(); rows->MoveNext()) rooms.push_back(rows->Field(size_t{0}).ToInt32());
    }
    // Nothing has been written yet, so leaving without Commit loses nothing.
    if (rooms.empty()) return 0;
    const DateTime now = clock();
    for (int32_t id_room : rooms) StampRoom(connection, id_room, now);
    connection.Execute("DELETE FROM ROOM_CHATUSER WHERE ID_USER = ?", {Variant(id_user)});
    write.Commit();
    return static_cast<int32_t>(rooms.size());
  });
}

}  // namespace corvalo::store
