/*
 * Reads and changes the presence rows of rooms. The lookups query the connection directly, while
 * each change runs as a body passed to RunChatWrite, which checks, writes and then calls Commit. A
 * visitor's name is first turned into a user number, where -1 stands for nobody and makes
 * FindPresence answer absent. Leave, LeaveEveryRoom, TakeBreak and PlaceUserInRoom return before
 * Commit when there is nothing to do, whereas ComeBack and the visit updates commit in either
 * case. RecordBreakEvent and RemovePresence open no write of their own and count on running inside
 * the caller's.
 */
#include "store/chat/presence.h"

#include <algorithm>

#include "store/chat/chat_lookups.h"
#include "store/chat/chat_rows.h"
#include "store/chat/chat_write.h"
#include "store/chat/event_code.h"
#include "store/schema/user_join.h"

namespace corvalo::store {
namespace {

using automation::Variant;

// Keeps a null column apart from an empty text, which PresentUser's optional names need.
std::optional<std::string> TextOrNone(const Variant& value) {
  return value.IsNull() ? std::nullopt : std::optional<std::string>(value.ToText());
}

}  // namespace

Presence FindPresence(db::Connection& connection, int32_t id_user, int32_t id_room) {
  if (id_user == -1) return Presence::kAbsent;
  auto rows = connection.Query("SELECT PAUSE FROM ROOM_CHATUSER WHERE ID_USER = ? AND ID_ROOM = ?",
                               {Variant(id_user), Variant(id_room)});
  if (rows->Eof()) return Presence::kAbsent;
  // The PAUSE column decides by null alone: null is taking part, and a value of any kind is a
  // break.
  return rows->Field(size_t{0}).IsNull() ? Presence::kTakingPart : Presence::kOnBreak;
}

int32_t CountUsersTakingPart(db::Connection& connection, int32_t id_room) {
  auto rows = connection.Query("SELECT COUNT(ID_USER) FROM ROOM_CHATUSER WHERE ID_ROOM = ? AND PAUSE IS NULL",
                               {Variant(id_room)});
  return rows->Eof() ? 0 : rows->Field(size_t{0}).ToInt32();
}

int16_t PlaceUserInRoom(db::Connection& connection, int32_t id_room, int32_t id_user, const Clock& clock) {
  return RunChatWrite(connection, ChatScope::kRoom, id_room, [&](ChatWrite& write) -> int16_t {
    const automation::DateTime now = clock();
    // StampRoom also serves as the check that the room exists: when it reports false, the body
    // returns 1 before the presence row is inserted or anything is committed. The stamp and the
    // row share one reading of the clock.
    if (!StampRoom(connection, id_room, now)) return 1;
    InsertPresence(connection, id_room, id_user, now);
    write.Commit();
    return 0;
  });
}

std::vector<PresentUser> ListPresentUsers(db::Connection& connection, int32_t id_room) {
  auto rows = connection.Query(
      "SELECT ROOM_CHATUSER.ID_USER, ROOM_CHATUSER.PAUSE, U.ID_USER, U.USERNAME, U.FIRSTNAME, U.LASTNAME"
      " FROM ROOM_CHATUSER" +
          JoinUserByKey(connection.engine(), "U", "ID_USER, USERNAME, FIRSTNAME, LASTNAME", "ROOM_CHATUSER.ID_USER") +
          " WHERE ROOM_CHATUSER.ID_ROOM = ?"
          // Users without names first on both engines (PostgreSQL sorts nulls last).
          " ORDER BY COALESCE(U.LASTNAME, ''), COALESCE(U.FIRSTNAME, ''), U.USERNAME ASC",
      {Variant(id_room)});
  std::vector<PresentUser> users;
  for (; !rows->Eof(); rows->MoveNext()) {
    PresentUser& user = users.emplace_back();
    user.id_user = rows->Field(size_t{0}).ToInt32();
    // Field 0 comes from the presence row and field 2 from the joined USERS row. When field 2 is
    // null the user has no USERS row, so the entry keeps its number and break flag but its names
    // stay at their defaults.
    user.on_break = !rows->Field(size_t{1}).IsNull();
    user.registered = !rows->Field(size_t{2}).IsNull();
    if (!user.registered) continue;
    user.user_name = rows->Field(size_t{3}).ToText();
    user.first_name = TextOrNone(rows->Field(size_t{4}));
    user.last_name = TextOrNone(rows->Field(size_t{5}));
  }
  return users;
}

namespace {

// The break's or the return's event, stored with the change it records.
void RecordBreakEvent(db::Connection& connection, const BreakRequest& request, int32_t code, automation::DateTime now) {
  NewEvent event;
  event.code = code;
  event.text = request.event_text;
  event.room = request.id_room;
  // InsertEvent is an argument here, so it runs before PruneRoom, which receives its result. The
  // event leaves `from` and `to` at -1.
  PruneRoom(connection, request.id_room, request.max_kept, InsertEvent(connection, event, now));
}

}  // namespace

bool RenewVisit(db::Connection& connection, int32_t id_room, std::string_view user_name,
                automation::DateTime stale_before, const Clock& clock) {
  return RunChatWrite(connection, ChatScope::kPost, id_room, [&](ChatWrite& write) {
    const automation::DateTime now = clock();
    // An unknown user name makes the subquery null, which equals no ID_USER, so no row changes and
    // the result is false.
    const bool renewed = connection.Execute(
                             "UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = ? WHERE ID_ROOM = ? AND DATE_LASTVISIT < ?"
                             " AND ID_USER = (SELECT ID_USER FROM USERS WHERE USERNAME = ?)",
                             {automation::Variant(now), automation::Variant(id_room), automation::Variant(stale_before),
                              automation::Variant(user_name)}) > 0;
    write.Commit();
    return renewed;
  });
}

int32_t RenewVisits(db::Connection& connection, int32_t id_room, const std::vector<int32_t>& users,
                    automation::DateTime stale_before, const Clock& clock) {
  if (users.empty()) return 0;
  // One text for every batch, so the statement is prepared once: a short
  // batch repeats its last number.
  constexpr size_t kBatch = 32;
  // The text has one placeholder for each of the 32 user numbers, after the three for the new
  // time, the room and the limit, so a batch binds 35 parameters in that order.
  std::string sql =
      "UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = ? WHERE ID_ROOM = ? AND DATE_LASTVISIT < ? AND ID_USER IN (?";
  for (size_t k = 1; k < kBatch; ++k) sql += ", ?";
  sql += ")";
  return RunChatWrite(connection, ChatScope::kPost, id_room, [&](ChatWrite& write) {
    const automation::DateTime now = clock();
    int32_t renewed = 0;
    for (size_t start = 0; start < users.size(); start += kBatch) {
      db::Params params;
      params.reserve(3 + kBatch);
      params.emplace_back(now);
      params.emplace_back(id_room);
      params.emplace_back(stale_before);
      // With 40 users the second batch starts at 32: the first 8 slots take users 32 to 39 and the
      // other 24 repeat user 39. A number repeated within IN still matches its row once, so the
      // count is not inflated. The early return for an empty list keeps size() - 1 from wrapping
      // around.
      for (size_t k = 0; k < kBatch; ++k) params.emplace_back(users[std::min(start + k, users.size() - 1)]);
      renewed += static_cast<int32_t>(connection.Execute(sql, params));
    }
    write.Commit();
    return renewed;
  });
}

bool SetVisitBack(db::Connection& connection, int32_t id_room, int32_t id_user, automation::DateTime stale) {
  return RunChatWrite(connection, ChatScope::kPost, id_room, [&](ChatWrite& write) {
    // The last condition lets the time move only backwards: a visit already at `stale` or older is
    // left as it is, and the result is false.
    const bool set = connection.Execute(
                         "UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = ? WHERE ID_ROOM = ? AND ID_USER = ?"
                         " AND DATE_LASTVISIT > ?",
                         {Variant(stale), Variant(id_room), Variant(id_user), Variant(stale)}) > 0;
    write.Commit();
    return set;
  });
}

BreakResult TakeBreak(db::Connection& connection, const BreakRequest& request, const Clock& clock) {
  return RunChatWrite(connection, ChatScope::kRoom, request.id_room, [&](ChatWrite& write) {
    BreakResult result;
    result.id_user = FindVisitorId(connection, request.user_name, request.visitor_check);
    // Checked inside the write, so a second click finds the visitor on a break and returns before
    // any event is recorded. An unregistered visitor has the number -1 and returns here too.
    if (FindPresence(connection, result.id_user, request.id_room) != Presence::kTakingPart) return result;
    const automation::DateTime now = clock();
    SetBreak(connection, request.id_room, result.id_user, true);
    StampRoom(connection, request.id_room, now);
    RecordBreakEvent(connection, request, ToInt(EventCode::kBreak), now);
    write.Commit();
    result.changed = true;
    return result;
  });
}

BreakResult ComeBack(db::Connection& connection, const BreakRequest& request, const Clock& clock) {
  return RunChatWrite(connection, ChatScope::kRoom, request.id_room, [&](ChatWrite& write) {
    BreakResult result;
    result.id_user = FindVisitorId(connection, request.user_name, request.visitor_check);
    const automation::DateTime now = clock();
    // Only a visitor on a break gets the return and its event; one who is absent or already taking
    // part falls through to the stamp and the commit with `changed` false.
    result.changed = FindPresence(connection, result.id_user, request.id_room) == Presence::kOnBreak;
    if (result.changed) {
      SetBreak(connection, request.id_room, result.id_user, false);
      RecordBreakEvent(connection, request, ToInt(EventCode::kBack), now);
    }
    StampRoom(connection, request.id_room, now);
    write.Commit();
    return result;
  });
}

namespace {

// Removes `leaving`'s presence in `id_room` (which the caller found) with
// what goes with it: the entry floor, the room's stamp, the registration
// unless kept or still present elsewhere, and the leave's event.
void RemovePresence(db::Connection& connection, const LeaveRequest& request, int32_t id_room, int32_t leaving,
                    const std::string& leaving_name, automation::DateTime now) {
  // This delete has to come before the count of other presences below, or the room being left
  // would itself count as a reason to keep the registration.
  connection.Execute("DELETE FROM ROOM_CHATUSER WHERE ID_ROOM = ? AND ID_USER = ?",
                     {Variant(id_room), Variant(leaving)});
  ClearEntryFloor(connection, id_room, leaving);
  StampRoom(connection, id_room, now);
  if (!request.keep_registration) {
    // A user still present in another room keeps the registration, so that
    // the number is not given to someone else while that presence lasts.
    auto elsewhere = connection.Query("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_USER = ?", {Variant(leaving)});
    const bool still_present = elsewhere->Field(size_t{0}).ToInt32() != 0;
    // The count's recordset is released before the next statement runs on the same connection.
    elsewhere.reset();
    if (!still_present) connection.Execute("DELETE FROM USERS WHERE ID_USER = ?", {Variant(leaving)});
  }
  if (request.event_code != 0) {
    NewEvent event;
    event.code = request.event_code;
    // The text is built from the name the caller looked up beforehand, because the USERS row may
    // already be gone by now. Without an event_text function the event is stored with an empty
    // text.
    event.text = request.event_text ? request.event_text(leaving_name) : std::string();
    event.room = id_room;
    PruneRoom(connection, id_room, request.max_kept, InsertEvent(connection, event, now));
  }
}

}  // namespace

LeaveResult Leave(db::Connection& connection, const LeaveRequest& request, const Clock& clock) {
  return RunChatWrite(connection, ChatScope::kRoom, request.id_room, [&](ChatWrite& write) {
    LeaveResult result;
    // The name is read before anything is removed, and it is returned even when nobody leaves.
    result.leaving_name = FindIdentity(connection, request.leaving);
    result.is_visitor = request.leaving == FindVisitorId(connection, request.visitor_name, request.visitor_check);
    auto presence = connection.Query("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_ROOM = ? AND ID_USER = ?",
                                     {Variant(request.id_room), Variant(request.leaving)});
    if (presence->Eof()) return result;
    const automation::DateTime now = clock();
    // The visitor's own leave needs no time-out. For another user the request must be a
    // heartbeat's report and timed_out must be set and agree. It judges the last visit as read in
    // this write, so a visit renewed since the report is judged by its new time.
    const bool acts = result.is_visitor || (request.reported_by_sync && request.timed_out &&
                                            request.timed_out(presence->Field(size_t{0}).ToDate(), now));
    presence.reset();
    if (!acts) return result;
    RemovePresence(connection, request, request.id_room, request.leaving, result.leaving_name, now);
    write.Commit();
    result.left = true;
    return result;
  });
}

int32_t LeaveEveryRoom(db::Connection& connection, const LeaveRequest& request, const Clock& clock) {
  return RunChatWrite(connection, [&](ChatWrite& write) -> int32_t {
    const int32_t visitor = FindVisitorId(connection, request.visitor_name, request.visitor_check);
    if (visitor == -1) return 0;
    // The rooms are collected first and the recordset closed at the end of the block, since the
    // loop below deletes the very rows this query reads.
    std::vector<int32_t> rooms;
    {
      auto rows =
          connection.Query("SELECT ID_ROOM FROM ROOM_CHATUSER WHERE ID_USER = ? ORDER BY ID_ROOM", {Variant(visitor)});
      for (; !rows->Eof(); rows->MoveNext()) rooms.push_back(rows->Field(size_t{0}).ToInt32());
    }
    if (rooms.empty()) return 0;
    const std::string name = FindIdentity(connection, visitor);
    const automation::DateTime now = clock();
    // A visitor in rooms 3 and 5 keeps the registration while 3 is removed, as the row for 5 still
    // counts, and loses it with 5 unless keep_registration is set. The name is therefore looked up
    // once, before the loop, so that each room's event can still use it.
    for (int32_t id_room : rooms) RemovePresence(connection, request, id_room, visitor, name, now);
    write.Commit();
    return static_cast<int32_t>(rooms.size());
  });
}

}  // namespace corvalo::store
