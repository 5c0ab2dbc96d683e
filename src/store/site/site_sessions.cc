#include "store/site/site_sessions.h"

#include <atomic>
#include <chrono>

#include "db/recordset.h"
#include "store/chat/chat_lookups.h"
#include "store/schema/address_range.h"
#include "store/schema/display_name.h"
#include "store/schema/name_key.h"
#include "store/site/site_write.h"

namespace corvalo::store {
namespace {

using automation::DateTime;
using automation::Variant;

std::string TextOrEmpty(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }
std::optional<std::string> TextOrNone(const Variant& value) {
  return value.IsNull() ? std::nullopt : std::optional<std::string>(value.ToText());
}

// Claims older than this count only while their name is present.
DateTime ClaimedSince(DateTime now) { return now.AddSeconds(-kClaimSeconds); }

void DropExpiredSessions(db::Connection& connection, DateTime now) {
  connection.Execute("DELETE FROM SITE_SESSION WHERE DATE_EXPIRES <= ?", {Variant(now)});
}

// A hold is void once its claim is old (before the one parameter) and no
// name of its key (SITE_NAME_HOLDER.USERNAME) is present anywhere.
constexpr const char* kVoidHold =
    "DATE_TAKEN < ? AND NOT EXISTS (SELECT 1 FROM USER_NAME_KEY K, ROOM_CHATUSER"
    " WHERE K.NAME_KEY = SITE_NAME_HOLDER.USERNAME AND ROOM_CHATUSER.ID_USER = K.ID_USER)";

// The hold of `key` only, when void: the one a login asks about.
void DropVoidHold(db::Connection& connection, std::string_view key, DateTime now) {
  connection.Execute(std::string("DELETE FROM SITE_NAME_HOLDER WHERE USERNAME = ? AND ") + kVoidHold,
                     {Variant(key), Variant(ClaimedSince(now))});
}

// Every void hold. Each hold is looked at, so a process sweeps at most once
// every kSweepSeconds: the holds of names nobody asks for again are only
// kept rows.
constexpr int64_t kSweepSeconds = 60;
void SweepVoidHolds(db::Connection& connection, DateTime now) {
  static std::atomic<int64_t> next_sweep{0};
  const int64_t at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t due = next_sweep.load(std::memory_order_relaxed);
  if (at < due || !next_sweep.compare_exchange_strong(due, at + kSweepSeconds)) return;
  connection.Execute(std::string("DELETE FROM SITE_NAME_HOLDER WHERE ") + kVoidHold, {Variant(ClaimedSince(now))});
}

struct Hold {
  std::string id;
  DateTime taken;
};

std::optional<Hold> FindHold(db::Connection& connection, std::string_view key) {
  auto rows =
      connection.Query("SELECT ID_SESSION, DATE_TAKEN FROM SITE_NAME_HOLDER WHERE USERNAME = ?", {Variant(key)});
  if (rows->Eof()) return std::nullopt;
  return Hold{rows->Field(size_t{0}).ToText(), rows->Field(size_t{1}).ToDate()};
}

// Whether a user whose name has `key`, or is `chat_name` itself (a user
// written by hand has no key until the next start), is present in a room.
bool NamePresentSomewhere(db::Connection& connection, std::string_view key, std::string_view chat_name) {
  auto rows = connection.Query(
      "SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_USER IN (SELECT ID_USER FROM USER_NAME_KEY WHERE NAME_KEY = ?"
      " UNION SELECT ID_USER FROM USERS WHERE USERNAME = ?)",
      {Variant(key), Variant(chat_name)});
  return rows->Field(size_t{0}).ToInt32() > 0;
}

// Whether a registered user's name is one person's with `chat_name` but
// spelt otherwise: the name is that user's.
bool RegisteredAsAnother(db::Connection& connection, std::string_view key, std::string_view chat_name) {
  auto rows = connection.Query(
      "SELECT COUNT(*) FROM USER_NAME_KEY K, USERS WHERE K.NAME_KEY = ? AND USERS.ID_USER = K.ID_USER"
      " AND USERS.USERNAME <> ?",
      {Variant(key), Variant(chat_name)});
  return rows->Field(size_t{0}).ToInt32() > 0;
}

// Whether a visitor present in a room under another chat name is shown as
// `display_name`, or as a name that is one person's with it.
bool DisplayNameShownByOther(db::Connection& connection, std::string_view chat_name, std::string_view display_name) {
  const std::string own_key = NameKey(chat_name);
  const std::string shown_key = NameKey(display_name);
  // Only users who could show as it are read: by the key of the name they
  // are shown under, or (a user written by hand has no key until the next
  // start) by the user name or a first and a last name that join to it at
  // one of its spaces.
  std::string sql =
      "SELECT USERNAME, FIRSTNAME, LASTNAME FROM USERS"
      " WHERE USERNAME <> ? AND EXISTS (SELECT 1 FROM ROOM_CHATUSER WHERE ROOM_CHATUSER.ID_USER = USERS.ID_USER)"
      " AND (USERNAME = ? OR ID_USER IN (SELECT ID_USER FROM USER_NAME_KEY WHERE SHOWN_KEY = ?)";
  db::Params params = {Variant(chat_name), Variant(display_name), Variant(shown_key)};
  for (size_t space = display_name.find(' '); space != std::string_view::npos;
       space = display_name.find(' ', space + 1)) {
    sql += " OR (FIRSTNAME = ? AND LASTNAME = ?)";
    params.emplace_back(display_name.substr(0, space));
    params.emplace_back(display_name.substr(space + 1));
  }
  sql += ")";
  auto rows = connection.Query(sql, params);
  for (; !rows->Eof(); rows->MoveNext()) {
    const std::optional<std::string> first = TextOrNone(rows->Field(size_t{1}));
    const std::optional<std::string> last = TextOrNone(rows->Field(size_t{2}));
    const auto view = [](const std::optional<std::string>& name) {
      return name ? std::optional<std::string_view>(*name) : std::nullopt;
    };
    const std::string user_name = rows->Field(size_t{0}).ToText();
    if (NameKey(user_name) == own_key) continue;
    if (NameKey(DisplayName(user_name, view(first), view(last))) == shown_key) return true;
  }
  return false;
}

}  // namespace

LoginOutcome StartChatSession(db::Connection& connection, const ChatLogin& login) {
  return RunSiteWrite(connection, SiteTables::kSessions, [&](SiteWrite& write) {
    const std::string key = NameKey(login.chat_name);
    DropExpiredSessions(connection, login.now);
    DropVoidHold(connection, key, login.now);
    SweepVoidHolds(connection, login.now);
    // What is left of a hold is in force; a name present without one is too.
    const std::optional<Hold> hold = FindHold(connection, key);
    const bool replaced_holds = hold && !login.replaces.empty() && hold->id == login.replaces;
    if ((hold || NamePresentSomewhere(connection, key, login.chat_name)) && !replaced_holds) {
      return LoginOutcome::kNameInUse;
    }
    if (RegisteredAsAnother(connection, key, login.chat_name)) return LoginOutcome::kNameRegistered;
    if (DisplayNameShownByOther(connection, login.chat_name, login.chat_display_name)) {
      return LoginOutcome::kDisplayNameInUse;
    }
    const SiteIdentity& who = login.identity;
    const std::optional<std::string> address_key = AddressKey(login.address);
    connection.Execute(
        "INSERT INTO SITE_SESSION (ID_SESSION, KIND, USERNAME, CHATNAME, FIRSTNAME, LASTNAME, EMAIL, DATE_EXPIRES,"
        " ADDRESS_KEY, NAME_KEY) VALUES (?, 'C', ?, ?, ?, ?, ?, ?, ?, ?)",
        {Variant(login.id), Variant(who.user_name), Variant(login.chat_name), Variant(who.first_name),
         Variant(who.last_name), Variant(who.email), Variant(login.expires),
         address_key ? Variant(*address_key) : Variant(), Variant(key)});
    if (!login.replaces.empty()) {
      connection.Execute("UPDATE SITE_NAME_HOLDER SET ID_SESSION = ? WHERE ID_SESSION = ? AND USERNAME = ?",
                         {Variant(login.id), Variant(login.replaces), Variant(key)});
      connection.Execute("DELETE FROM SITE_SESSION WHERE ID_SESSION = ? AND KIND = 'C'", {Variant(login.replaces)});
    }
    write.Commit();
    return LoginOutcome::kStarted;
  });
}

std::optional<ChatSession> ReadChatSession(db::Connection& connection, std::string_view id, DateTime now) {
  auto rows = connection.Query(
      "SELECT S.USERNAME, S.CHATNAME, S.FIRSTNAME, S.LASTNAME, S.EMAIL, H.ID_SESSION,"
      " (SELECT COUNT(*) FROM SITE_BAN B WHERE (((B.BAN_VALUE IN (S.USERNAME, S.CHATNAME) OR B.NAME_KEY = S.NAME_KEY)"
      " AND B.KIND = 'N') OR (B.KIND = 'A' AND B.RANGE_FIRST <= S.ADDRESS_KEY AND B.RANGE_LAST >= S.ADDRESS_KEY))"
      " AND (B.DATE_UNTIL IS NULL OR B.DATE_UNTIL > ?))"
      " FROM SITE_SESSION S LEFT JOIN SITE_NAME_HOLDER H ON H.USERNAME = S.NAME_KEY"
      " WHERE S.ID_SESSION = ? AND S.KIND = 'C' AND S.DATE_EXPIRES > ?",
      {Variant(now), Variant(id), Variant(now)});
  if (rows->Eof()) return std::nullopt;
  ChatSession session;
  session.identity.user_name = TextOrEmpty(rows->Field(size_t{0}));
  session.chat_name = TextOrEmpty(rows->Field(size_t{1}));
  session.identity.first_name = TextOrEmpty(rows->Field(size_t{2}));
  session.identity.last_name = TextOrEmpty(rows->Field(size_t{3}));
  session.identity.email = TextOrEmpty(rows->Field(size_t{4}));
  const Variant holder = rows->Field(size_t{5});
  if (!holder.IsNull()) {
    session.held_here = holder.ToText() == id;
    session.held_elsewhere = !session.held_here;
  }
  session.banned = rows->Field(size_t{6}).ToInt32() > 0;
  return session;
}

bool SessionMayAct(db::Connection& connection, std::string_view id, DateTime now) {
  const std::optional<ChatSession> session = ReadChatSession(connection, id, now);
  return session && !session->banned && !session->held_elsewhere;
}

bool ClaimName(db::Connection& connection, std::string_view id, std::string_view chat_name, DateTime now) {
  return RunSiteWrite(connection, SiteTables::kSessions, [&](SiteWrite& write) {
    auto alive =
        connection.Query("SELECT COUNT(*) FROM SITE_SESSION WHERE ID_SESSION = ? AND KIND = 'C' AND DATE_EXPIRES > ?",
                         {Variant(id), Variant(now)});
    if (alive->Field(size_t{0}).ToInt32() == 0) return false;
    alive.reset();
    const std::string key = NameKey(chat_name);
    const std::optional<Hold> hold = FindHold(connection, key);
    if (hold && hold->id == id) return true;
    if (!hold) {
      connection.Execute("INSERT INTO SITE_NAME_HOLDER (USERNAME, ID_SESSION, DATE_TAKEN) VALUES (?, ?, ?)",
                         {Variant(key), Variant(id), Variant(now)});
    } else {
      if (hold->taken >= ClaimedSince(now) || NamePresentSomewhere(connection, key, chat_name)) return false;
      connection.Execute("UPDATE SITE_NAME_HOLDER SET ID_SESSION = ?, DATE_TAKEN = ? WHERE USERNAME = ?",
                         {Variant(id), Variant(now), Variant(key)});
    }
    write.Commit();
    return true;
  });
}

void ReleaseName(db::Connection& connection, std::string_view id) {
  RunSiteWrite(connection, SiteTables::kSessions, [&](SiteWrite& write) {
    connection.Execute("DELETE FROM SITE_NAME_HOLDER WHERE ID_SESSION = ?", {Variant(id)});
    write.Commit();
  });
}

void StartAdminSession(db::Connection& connection, std::string_view id, DateTime now, DateTime expires) {
  RunSiteWrite(connection, SiteTables::kSessions, [&](SiteWrite& write) {
    DropExpiredSessions(connection, now);
    connection.Execute("INSERT INTO SITE_SESSION (ID_SESSION, KIND, DATE_EXPIRES) VALUES (?, 'A', ?)",
                       {Variant(id), Variant(expires)});
    write.Commit();
  });
}

bool IsAdminSession(db::Connection& connection, std::string_view id, DateTime now) {
  auto rows =
      connection.Query("SELECT COUNT(*) FROM SITE_SESSION WHERE ID_SESSION = ? AND KIND = 'A' AND DATE_EXPIRES > ?",
                       {Variant(id), Variant(now)});
  return rows->Field(size_t{0}).ToInt32() > 0;
}

void EndSiteSession(db::Connection& connection, std::string_view id) {
  RunSiteWrite(connection, SiteTables::kSessions, [&](SiteWrite& write) {
    connection.Execute("DELETE FROM SITE_SESSION WHERE ID_SESSION = ?", {Variant(id)});
    write.Commit();
  });
}

}  // namespace corvalo::store
