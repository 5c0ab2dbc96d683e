#include "store/chat/room_events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "db/recordset.h"
#include "store/chat/chat_lookups.h"
#include "store/chat/chat_rows.h"
#include "store/chat/chat_write.h"
#include "store/chat/presence.h"
#include "store/schema/address_range.h"
#include "store/schema/display_name.h"
#include "store/schema/like_pattern.h"
#include "store/schema/schema.h"
#include "store/schema/search_fold.h"
#include "store/schema/user_join.h"

namespace corvalo::store {
namespace {

using automation::Variant;

// Who may see an event of `table` (CHAT or ROOM_EVENT, which carry the same
// users): the visitor is bound twice.
std::string VisibleCondition(std::string_view table) {
  const std::string t(table);
  return "(" + t + ".ID_USER_TO = ? OR (" + t + ".ID_USER_FROM IS NULL AND " + t + ".ID_USER_TO IS NULL) OR (" + t +
         ".ID_USER_TO IS NOT NULL AND " + t + ".ID_USER_FROM = ?) OR (" + t + ".ID_USER_FROM IS NOT NULL AND " + t +
         ".ID_USER_TO IS NULL))";
}

// The search's condition on the event CHAT: its text holds the search text,
// or its folded copy (store/schema/search_fold.h) the folded search text. An event
// without a copy (its text written by hand, until the next start) is matched
// by its text alone.
void AddSearch(const EventFilter& filter, db::Engine engine, std::string& where, db::Params& params) {
  if (filter.search.empty()) return;
  where +=
      " AND (CHAT.TEXT LIKE ? OR (SELECT CHAT_FOLDED.FOLDED_TEXT FROM CHAT_FOLDED"
      " WHERE CHAT_FOLDED.ID_CHAT = CHAT.ID_CHAT) LIKE ?)";
  params.emplace_back(ContainsPattern(filter.search, engine));
  params.emplace_back(ContainsPattern(SearchFold(filter.search), engine));
}

// The visible events of a filter; the visitor is bound twice, as the second
// and third parameters. The room's links are read first, through
// IX_ROOM_CHAT_ROOM, and each event by its key: a room's rows cost what it
// holds in the range asked for, whatever the other rooms hold.
// `joins` adds tables after ROOM_CHAT and CHAT.
std::string VisibleWhere(const EventFilter& filter, db::Engine engine, db::Params& params,
                         std::string_view joins = {}) {
  std::string where = " FROM ROOM_CHAT INNER JOIN CHAT ON CHAT.ID_CHAT = ROOM_CHAT.ID_CHAT";
  where += joins;
  where += " WHERE ROOM_CHAT.ID_ROOM = ? AND " + VisibleCondition("CHAT");
  params = {Variant(filter.id_room), Variant(filter.visitor), Variant(filter.visitor)};
  AddSearch(filter, engine, where, params);
  if (filter.first_event) {
    where += " AND ROOM_CHAT.ID_CHAT >= ?";
    params.emplace_back(*filter.first_event);
  }
  return where;
}

std::string TextOrEmpty(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }
std::optional<std::string> TextOrNone(const Variant& value) {
  return value.IsNull() ? std::nullopt : std::optional<std::string>(value.ToText());
}
int32_t NumberOrNone(const Variant& value) { return value.IsNull() ? -1 : value.ToInt32(); }

constexpr const char* kEventColumns = "ID_CHATEVENT, ID_CHAT, ID_USER_FROM, ID_USER_TO, CHATICON, DATE_CREATION, TEXT";

// " FROM `links`" (ROOM_CHAT or ROOM_EVENT) with each link's event by its
// key, as `alias` with `columns`. On PostgreSQL the key lookup is spelled
// out: a plan kept without the values may otherwise hash-join the whole
// CHAT table.
std::string LinkedEventsFrom(db::Engine engine, std::string_view links, std::string_view columns,
                             std::string_view alias) {
  const std::string l(links);
  const std::string a(alias);
  if (engine == db::Engine::kPostgresql) {
    return " FROM " + l + " CROSS JOIN LATERAL (SELECT " + std::string(columns) +
           " FROM CHAT WHERE CHAT.ID_CHAT = " + l + ".ID_CHAT OFFSET 0) " + a;
  }
  return " FROM " + l + " INNER JOIN CHAT " + (a == "CHAT" ? "" : a) + " ON " + a + ".ID_CHAT = " + l + ".ID_CHAT";
}

// The visible events of a filter without a range, from the room's events in
// time order (ROOM_EVENT), each event by its key (as CHAT): a page of the
// list costs its rows and the rows it skips, whatever the room's history
// holds. Bound as VisibleWhere binds.
std::string OrderedVisibleWhere(const EventFilter& filter, db::Engine engine, db::Params& params,
                                std::string_view joins) {
  std::string where = LinkedEventsFrom(engine, "ROOM_EVENT", kEventColumns, "CHAT");
  where += joins;
  where += " WHERE ROOM_EVENT.ID_ROOM = ? AND " + VisibleCondition("ROOM_EVENT");
  params = {Variant(filter.id_room), Variant(filter.visitor), Variant(filter.visitor)};
  AddSearch(filter, engine, where, params);
  return where;
}

// The room's links through IX_ROOM_CHAT_ROOM, each event by its key, as E
// with `columns`.
std::string RoomEventsFrom(db::Engine engine, std::string_view columns) {
  return LinkedEventsFrom(engine, "ROOM_CHAT", columns, "E") + " WHERE ROOM_CHAT.ID_ROOM = ?";
}

// Reads rows of ID_CHATEVENT, ID_CHAT, ID_USER_FROM, ID_USER_TO, CHATICON,
// DATE_CREATION, TEXT, in that order.
std::vector<EventRow> ReadEventRows(db::Recordset& rs) {
  std::vector<EventRow> rows;
  for (; !rs.Eof(); rs.MoveNext()) {
    EventRow& row = rows.emplace_back();
    row.code = rs.Field(size_t{0}).ToInt32();
    row.id_chat = rs.Field(size_t{1}).ToInt32();
    row.from = NumberOrNone(rs.Field(size_t{2}));
    row.to = NumberOrNone(rs.Field(size_t{3}));
    row.icon = TextOrNone(rs.Field(size_t{4}));
    row.date = rs.Field(size_t{5}).ToText();
    row.text = rs.Field(size_t{6}).ToText();
  }
  return rows;
}

// The room's events whose number meets `condition` (on ROOM_CHAT.ID_CHAT,
// one parameter, `bound`), in ascending list order; at most `limit` rows.
std::vector<EventRow> ReadRoomEvents(db::Connection& connection, int32_t id_room, std::string_view condition,
                                     int32_t bound, int32_t limit) {
  auto rs = connection.Query(
      "SELECT E.ID_CHATEVENT, E.ID_CHAT, E.ID_USER_FROM, E.ID_USER_TO, E.CHATICON, E.DATE_CREATION, E.TEXT" +
          RoomEventsFrom(connection.engine(), kEventColumns) + " AND " + std::string(condition) +
          " ORDER BY E.DATE_CREATION ASC, E.ID_CHAT ASC LIMIT ?",
      {Variant(id_room), Variant(bound), Variant(limit)});
  return ReadEventRows(*rs);
}

// The room's oldest events, at most `limit`, in ascending list order, from
// its time order: as many rows as asked, however long the room.
std::vector<EventRow> ReadOldestRoomEvents(db::Connection& connection, int32_t id_room, int32_t limit) {
  std::string sql =
      "SELECT E.ID_CHATEVENT, E.ID_CHAT, E.ID_USER_FROM, E.ID_USER_TO, E.CHATICON, E.DATE_CREATION, E.TEXT" +
      LinkedEventsFrom(connection.engine(), "ROOM_EVENT", kEventColumns, "E");
  sql += " WHERE ROOM_EVENT.ID_ROOM = ? ORDER BY ROOM_EVENT.DATE_CREATION ASC, ROOM_EVENT.ID_CHAT ASC LIMIT ?";
  auto rs = connection.Query(sql, {Variant(id_room), Variant(limit)});
  return ReadEventRows(*rs);
}

// The first key of the advisory lock that makes one visitor's posts in
// different rooms count each other's messages (the rate) one after the other.
constexpr int32_t kPosterLockClass = 0x43565032;  // "CVP2"

// The same for one client address's posts under any names.
constexpr int32_t kAddressLockClass = 0x43565041;  // "CVPA"

// How often one process drops the posts that ran out of their stretch: the
// count reads past them meanwhile. The sweep is the only delete, so two
// posts never take each other's rows in opposite orders.
constexpr int64_t kPostSweepSeconds = 60;

// Inside the post's ChatWrite: whether `address` posted fewer than
// `rate.per_address` messages in the last `rate.per_seconds` seconds; when
// it did, the post is counted.
bool CountAddressPost(db::Connection& connection, std::string_view address, const MessageRate& rate,
                      automation::DateTime now) {
  const std::string key = AddressKey(address).value_or(std::string(address));
  if (connection.engine() == db::Engine::kPostgresql) {
    connection.Execute("SELECT pg_advisory_xact_lock(?, hashtext(?))", {Variant(kAddressLockClass), Variant(key)});
  }
  const Variant since(now.AddSeconds(-rate.per_seconds));
  static std::atomic<int64_t> next_sweep{0};
  const int64_t at =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t due = next_sweep.load(std::memory_order_relaxed);
  if (at >= due && next_sweep.compare_exchange_strong(due, at + kPostSweepSeconds)) {
    connection.Execute("DELETE FROM SITE_POST WHERE DATE_POSTED <= ?", {since});
  }
  const int32_t recent =
      connection
          .Query("SELECT COUNT(*) FROM SITE_POST WHERE ADDRESS_KEY = ? AND DATE_POSTED > ?", {Variant(key), since})
          ->Field(size_t{0})
          .ToInt32();
  if (recent >= rate.per_address) return false;
  connection.Execute("INSERT INTO SITE_POST (ADDRESS_KEY, DATE_POSTED) VALUES (?, ?)", {Variant(key), Variant(now)});
  return true;
}

}  // namespace

int32_t AppendEvent(db::Connection& connection, const NewEvent& event, int32_t visit_user, int32_t max_kept,
                    const Clock& clock) {
  return RunChatWrite(connection, ChatScope::kPost, event.room, [&](ChatWrite& write) {
    const automation::DateTime now = clock();
    const int32_t id_chat = InsertEvent(connection, event, now);
    if (visit_user != -1) StampVisit(connection, event.room, visit_user, now);
    PruneRoom(connection, event.room, max_kept, id_chat);
    write.Commit();
    return id_chat;
  });
}

namespace {

// The number of the message stored by the save with this key, if it is there.
std::optional<int32_t> StoredBySaveKey(db::Connection& connection, const std::string& save_key) {
  auto row = connection.Query("SELECT ID_CHAT FROM SITE_POSTER WHERE SAVE_KEY = ?", {Variant(save_key)});
  if (row->Eof()) return std::nullopt;
  return row->Field(size_t{0}).ToInt32();
}

// One attempt of PostMessage; `again`: an attempt before it lost its server,
// so the key of the save is looked for first, inside the write.
PostOutcome PostMessageOnce(db::Connection& connection, std::string_view user_name, std::string_view address,
                            const VisitorCheck& visitor_check, NewEvent event, int32_t max_kept,
                            const MessageRate& rate, const Clock& clock, bool again, int32_t* stored_id) {
  return RunChatWrite(connection, ChatScope::kPost, event.room, [&](ChatWrite& write) {
    if (again) {
      if (const std::optional<int32_t> stored = StoredBySaveKey(connection, event.save_key)) {
        if (stored_id != nullptr) *stored_id = *stored;
        return PostOutcome::kStored;
      }
    }
    event.from = FindVisitorId(connection, user_name, visitor_check);
    const bool room_exists =
        !connection.Query("SELECT ID_ROOM FROM ROOM WHERE ID_ROOM = ?", {Variant(event.room)})->Eof();
    if (!room_exists || FindPresence(connection, event.from, event.room) == Presence::kAbsent) {
      return PostOutcome::kRefused;
    }
    if (event.to != -1 && FindPresence(connection, event.to, event.room) == Presence::kAbsent) {
      return PostOutcome::kRefused;
    }
    // The room's lock does not hold off the visitor's posts in other rooms.
    if (rate.messages >= 0 && connection.engine() == db::Engine::kPostgresql) {
      connection.Execute("SELECT pg_advisory_xact_lock(?, ?)", {Variant(kPosterLockClass), Variant(event.from)});
    }
    const automation::DateTime now = clock();
    // 3 and 4: EventCode's public and private messages.
    const int32_t recent = rate.messages < 0
                               ? 0
                               : connection
                                     .Query(
                                         "SELECT COUNT(*) FROM CHAT WHERE ID_USER_FROM = ? AND ID_CHATEVENT IN (3, 4)"
                                         " AND DATE_CREATION > ?",
                                         {Variant(event.from), Variant(now.AddSeconds(-rate.per_seconds))})
                                     ->Field(size_t{0})
                                     .ToInt32();
    if (rate.messages >= 0 && recent >= rate.messages) return PostOutcome::kTooMany;
    if (rate.per_address >= 0 && !CountAddressPost(connection, address, rate, now)) return PostOutcome::kTooMany;
    const int32_t id_chat = InsertEvent(connection, event, now);
    StampVisit(connection, event.room, event.from, now);
    PruneRoom(connection, event.room, max_kept, id_chat);
    write.Commit();
    if (stored_id != nullptr) *stored_id = id_chat;
    return PostOutcome::kStored;
  });
}

}  // namespace

PostOutcome PostMessage(db::Connection& connection, std::string_view user_name, std::string_view address,
                        const VisitorCheck& visitor_check, NewEvent event, int32_t max_kept, const MessageRate& rate,
                        const Clock& clock, int32_t* stored_id) {
  try {
    return PostMessageOnce(connection, user_name, address, visitor_check, event, max_kept, rate, clock, false,
                           stored_id);
  } catch (const db::DbError&) {
    // Lost with its server (a failover mid-commit), the save may have been
    // kept or not: its key tells, on whichever server now takes writes.
    if (event.save_key.empty() || !connection.lost()) throw;
  }
  connection.ReopenLost(kSaveReconnectPatience);
  return PostMessageOnce(connection, user_name, address, visitor_check, event, max_kept, rate, clock, true, stored_id);
}

ListHead ReadListHead(db::Connection& connection, int32_t id_room, std::string_view user_name) {
  auto row = connection.Query(
      "SELECT (SELECT ID_USER FROM USERS WHERE USERNAME = ?),"
      " (SELECT MAX(ID_CHAT) FROM ROOM_CHAT WHERE ID_ROOM = ?),"
      " (SELECT COUNT(*) FROM ROOM_CHATUSER, USERS WHERE ROOM_CHATUSER.ID_USER = USERS.ID_USER"
      "  AND USERS.USERNAME = ? AND ROOM_CHATUSER.ID_ROOM = ?),"
      " (SELECT ENTRY_FLOOR.FIRST_ID_CHAT FROM ENTRY_FLOOR, USERS WHERE ENTRY_FLOOR.ID_USER = USERS.ID_USER"
      "  AND USERS.USERNAME = ? AND ENTRY_FLOOR.ID_ROOM = ?),"
      " (SELECT EDITS FROM ROOM_EVENT_EDIT WHERE ID_ROOM = ?)",
      {Variant(user_name), Variant(id_room), Variant(user_name), Variant(id_room), Variant(user_name), Variant(id_room),
       Variant(id_room)});
  ListHead head;
  head.visitor = NumberOrNone(row->Field(size_t{0}));
  const Variant newest = row->Field(size_t{1});
  head.newest = newest.IsNull() ? 0 : newest.ToInt32();
  head.present = row->Field(size_t{2}).ToInt32() > 0;
  const Variant floor = row->Field(size_t{3});
  head.floor = floor.IsNull() ? 0 : floor.ToInt32();
  const Variant edits = row->Field(size_t{4});
  head.edits = edits.IsNull() ? 0 : edits.ToInt32();
  return head;
}

int32_t CountVisibleEvents(db::Connection& connection, const EventFilter& filter) {
  if (filter.search.empty() && !filter.first_event) {
    // The room's whole history: its public events and the visitor's private
    // ones, as the triggers tallied them.
    const std::string tally = "SELECT EVENTS FROM ROOM_EVENT_TALLY WHERE ID_ROOM = ? AND ID_USER = ?";
    db::Params params = {Variant(filter.id_room), Variant(kPublicTally)};
    std::string sql = "SELECT COALESCE((" + tally + "), 0)";
    if (filter.visitor != -1) {  // a registered visitor
      sql += " + COALESCE((" + tally + "), 0)";
      params.emplace_back(filter.id_room);
      params.emplace_back(filter.visitor);
    }
    return connection.Query(sql, params)->Field(size_t{0}).ToInt32();
  }
  db::Params params;
  const std::string where = VisibleWhere(filter, connection.engine(), params);
  return connection.Query("SELECT COUNT(*)" + where, params)->Field(size_t{0}).ToInt32();
}

bool VisibleTo(const EventRow& row, int32_t visitor) { return VisibleTo(row.from, row.to, visitor); }

bool VisibleTo(int32_t from, int32_t to, int32_t visitor) {
  // Without a recipient an event is public or the system's; a private one
  // is seen by its two users.
  return to == -1 || to == visitor || (from != -1 && from == visitor);
}

std::vector<EventRow> ReadRoomRange(db::Connection& connection, int32_t id_room, int32_t floor, int32_t limit) {
  // Without a floor the room's time order serves the read, which then stops
  // at `limit` rows rather than sorting the room.
  if (floor == INT32_MIN) return ReadOldestRoomEvents(connection, id_room, limit);
  return ReadRoomEvents(connection, id_room, "ROOM_CHAT.ID_CHAT >= ?", floor, limit);
}

std::vector<EventRow> ReadRoomEventsAfter(db::Connection& connection, int32_t id_room, int32_t after, int32_t limit) {
  return ReadRoomEvents(connection, id_room, "ROOM_CHAT.ID_CHAT > ?", after, limit);
}

RangeTally TallyRoomRange(db::Connection& connection, int32_t id_room, int32_t floor, int32_t last) {
  // ROOM_EVENT holds the rows of the read's join (a link whose event was
  // pruned is not there), and its index by number answers without reading
  // an event.
  auto rs = connection.Query(
      "SELECT COUNT(*), COALESCE(SUM(ID_CHAT), 0), COALESCE(MIN(ID_CHAT), 0) FROM ROOM_EVENT"
      " WHERE ID_ROOM = ? AND ID_CHAT >= ? AND ID_CHAT <= ?",
      {Variant(id_room), Variant(floor), Variant(last)});
  RangeTally tally;
  tally.count = rs->Field(size_t{0}).ToInt32();
  // A sum beyond 32 bits comes as a double, exact far beyond any room's.
  tally.sum = static_cast<int64_t>(rs->Field(size_t{1}).ToDouble());
  tally.lowest = rs->Field(size_t{2}).ToInt32();
  return tally;
}

std::unordered_map<int32_t, UserNames> ReadUserNames(db::Connection& connection, const std::vector<int32_t>& ids) {
  std::unordered_map<int32_t, UserNames> users;
  // Runs `select` (ending in "WHERE ID_USER IN (") for `ids`, with the
  // statement's length rounded up to a power of two, repeating the last
  // number, so that a few prepared statements serve every page.
  auto read_users = [&connection](const std::string& select, const std::vector<int32_t>& numbers, auto&& on_row) {
    constexpr size_t kMostPerRead = 256;
    for (size_t start = 0; start < numbers.size(); start += kMostPerRead) {
      const size_t count = std::min(kMostPerRead, numbers.size() - start);
      size_t slots = 1;
      while (slots < count) slots *= 2;
      std::string sql = select;
      db::Params params;
      params.reserve(slots);
      for (size_t i = 0; i < slots; ++i) {
        sql += i > 0 ? ", ?" : "?";
        params.emplace_back(numbers[start + std::min(i, count - 1)]);
      }
      sql += ")";
      for (auto rs = connection.Query(sql, params); !rs->Eof(); rs->MoveNext()) on_row(*rs);
    }
  };
  read_users("SELECT ID_USER, USERNAME, FIRSTNAME, LASTNAME, EMAIL FROM USERS WHERE ID_USER IN (", ids,
             [&](db::Recordset& rs) {
               UserNames& names = users[rs.Field(size_t{0}).ToInt32()];
               names.name = DisplayName(TextOrEmpty(rs.Field(size_t{1})), TextOrNone(rs.Field(size_t{2})),
                                        TextOrNone(rs.Field(size_t{3})));
               names.email = TextOrEmpty(rs.Field(size_t{4}));
             });
  // A user who has gone keeps the name the events were shown with (user
  // numbers are never given twice); the address went with the registration.
  std::vector<int32_t> gone;
  for (int32_t id : ids) {
    if (!users.contains(id)) gone.push_back(id);
  }
  read_users("SELECT ID_USER, USERNAME, FIRSTNAME, LASTNAME FROM DEPARTED_USER WHERE ID_USER IN (", gone,
             [&](db::Recordset& rs) {
               users[rs.Field(size_t{0}).ToInt32()].name = DisplayName(
                   TextOrEmpty(rs.Field(size_t{1})), TextOrNone(rs.Field(size_t{2})), TextOrNone(rs.Field(size_t{3})));
             });
  return users;
}

std::vector<int32_t> UsersOf(const std::vector<EventRow>& rows) {
  std::vector<int32_t> ids;
  std::unordered_set<int32_t> seen;
  for (const EventRow& row : rows) {
    for (int32_t id : {row.from, row.to}) {
      if (id != -1 && seen.insert(id).second) ids.push_back(id);
    }
  }
  return ids;
}

void FillUserNames(std::vector<EventRow>& rows, const std::function<const UserNames*(int32_t)>& find) {
  // A number no user ever held (a row written by hand) shows no name.
  static const UserNames kNobody;
  for (EventRow& row : rows) {
    const UserNames* from = row.from == -1 ? &kNobody : find(row.from);
    const UserNames* to = row.to == -1 ? &kNobody : find(row.to);
    if (from == nullptr) from = &kNobody;
    if (to == nullptr) to = &kNobody;
    row.from_name = from->name;
    row.from_email = from->email;
    row.to_name = to->name;
    row.to_email = to->email;
  }
}

void JoinUserNames(db::Connection& connection, std::vector<EventRow>& rows) {
  const std::vector<int32_t> ids = UsersOf(rows);
  if (ids.empty()) return FillUserNames(rows, [](int32_t) { return nullptr; });
  const std::unordered_map<int32_t, UserNames> users = ReadUserNames(connection, ids);
  FillUserNames(rows, [&users](int32_t id) {
    auto found = users.find(id);
    return found == users.end() ? nullptr : &found->second;
  });
}

VisibleEvents::VisibleEvents(db::Connection& connection, const EventFilter& filter, bool descending,
                             const Window& window) {
  db::Params params;
  std::string sql =
      "SELECT CHAT.ID_CHATEVENT, CHAT.ID_CHAT, CHAT.ID_USER_FROM, CHAT.ID_USER_TO, CHAT.CHATICON,"
      " CHAT.DATE_CREATION, CHAT.TEXT,"
      " SENDER.USERNAME, SENDER.FIRSTNAME, SENDER.LASTNAME, SENDER.EMAIL,"
      " RECIPIENT.USERNAME, RECIPIENT.FIRSTNAME, RECIPIENT.LASTNAME, RECIPIENT.EMAIL,"
      " GONE_SENDER.USERNAME, GONE_SENDER.FIRSTNAME, GONE_SENDER.LASTNAME,"
      " GONE_RECIPIENT.USERNAME, GONE_RECIPIENT.FIRSTNAME, GONE_RECIPIENT.LASTNAME";
  // The names are joined rather than looked up per row, each by its key.
  const db::Engine engine = connection.engine();
  constexpr const char* kNames = "USERNAME, FIRSTNAME, LASTNAME, EMAIL";
  // A user who has gone is named as the events showed it (DEPARTED_USER).
  constexpr const char* kGoneNames = "USERNAME, FIRSTNAME, LASTNAME";
  const std::string names = JoinUserByKey(engine, "SENDER", kNames, "CHAT.ID_USER_FROM") +
                            JoinUserByKey(engine, "RECIPIENT", kNames, "CHAT.ID_USER_TO") +
                            JoinUserByKey(engine, "GONE_SENDER", kGoneNames, "CHAT.ID_USER_FROM", "DEPARTED_USER") +
                            JoinUserByKey(engine, "GONE_RECIPIENT", kGoneNames, "CHAT.ID_USER_TO", "DEPARTED_USER");
  // A visitor's range is read by number; the whole history by time.
  const bool ordered = !filter.first_event;
  sql += ordered ? OrderedVisibleWhere(filter, engine, params, names) : VisibleWhere(filter, engine, params, names);
  // The list is in time order; events of one second keep the order in which
  // they were stored. Rows written before times were taken inside the write
  // (or by a host whose clock runs behind) can disagree with their numbers,
  // so the time stays the first key: a visitor's range is small, and the sort
  // costs the rows it holds. The newest rows of an ascending list are read
  // newest first and turned round.
  const bool read_descending = descending || window.newest;
  const char* direction = read_descending ? " DESC" : " ASC";
  const char* table = ordered ? "ROOM_EVENT" : "CHAT";
  sql += std::string(" ORDER BY ") + table + ".DATE_CREATION" + direction + ", " + table + ".ID_CHAT" + direction;
  if (window.limit || window.newest) {
    sql += " LIMIT ? OFFSET ?";
    params.emplace_back(window.newest ? *window.newest : *window.limit);
    params.emplace_back(window.newest ? 0 : window.offset);
  }
  rows_ = connection.Query(sql, params);
  if (window.newest && !descending) {
    for (EventRow row; ReadRow(row);) reversed_.push_back(std::move(row));
    rows_.reset();
  }
}

VisibleEvents::~VisibleEvents() = default;

bool VisibleEvents::Next(EventRow& row) {
  if (!rows_) {
    if (reversed_.empty()) return false;
    row = std::move(reversed_.back());
    reversed_.pop_back();
    return true;
  }
  return ReadRow(row);
}

bool VisibleEvents::ReadRow(EventRow& row) {
  if (rows_->Eof()) return false;
  db::Recordset& rs = *rows_;
  row.code = rs.Field(size_t{0}).ToInt32();
  row.id_chat = rs.Field(size_t{1}).ToInt32();
  row.from = NumberOrNone(rs.Field(size_t{2}));
  row.to = NumberOrNone(rs.Field(size_t{3}));
  const Variant icon = rs.Field(size_t{4});
  row.icon = icon.IsNull() ? std::nullopt : std::optional<std::string>(icon.ToText());
  row.date = rs.Field(size_t{5}).ToText();
  row.text = rs.Field(size_t{6}).ToText();
  // The registered user's names, else those kept of the user gone.
  auto name_at = [&rs](size_t registered, size_t gone) {
    const size_t at = rs.Field(registered).IsNull() && !rs.Field(gone).IsNull() ? gone : registered;
    return DisplayName(TextOrEmpty(rs.Field(at)), TextOrNone(rs.Field(at + 1)), TextOrNone(rs.Field(at + 2)));
  };
  row.from_name = name_at(size_t{7}, size_t{15});
  row.from_email = TextOrEmpty(rs.Field(size_t{10}));
  row.to_name = name_at(size_t{11}, size_t{18});
  row.to_email = TextOrEmpty(rs.Field(size_t{14}));
  rs.MoveNext();
  return true;
}

}  // namespace corvalo::store
