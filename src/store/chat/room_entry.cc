/*
 * Runs a visitor's entry inside one chat write, with the refusals first and the changes after
 * them. The number where the visitor's list starts is read before the entering event is stored, so
 * that event is not counted among the earlier ones. An unknown user is then registered, while a
 * known one has changed details updated. Presence, entry floor, event and visit follow, all dated
 * by a single clock reading. Each refusal returns before the commit, so what was written up to
 * then is undone.
 */
#include "store/chat/room_entry.h"

#include <algorithm>

#include "store/chat/chat_lookups.h"
#include "store/chat/chat_rows.h"
#include "store/chat/chat_write.h"
#include "store/chat/event_code.h"
#include "store/chat/presence.h"
#include "store/schema/display_name.h"
#include "store/schema/name_key.h"
#include "store/schema/user_name_key.h"

namespace corvalo::store {
namespace {

using automation::Variant;

int32_t FirstIndex(db::Connection& connection, int32_t id_room, int32_t shown) {
  const int32_t count = connection.Query("SELECT COUNT(ID_CHAT) FROM ROOM_CHAT WHERE ID_ROOM = ?", {Variant(id_room)})
                            ->Field(size_t{0})
                            .ToInt32();
  // Tells an empty room from a numbered start; EnterRoom raises this -1 to 0 before storing it as
  // the floor.
  if (count == 0) return -1;
  // With 10 events and 3 shown, 7 are skipped and the eighth oldest is the start. With 10 and 50
  // shown, nothing is skipped and the oldest is.
  const int32_t skip = count > shown ? count - shown : 0;
  auto at = connection.Query("SELECT ID_CHAT FROM ROOM_CHAT WHERE ID_ROOM = ? ORDER BY ID_CHAT ASC LIMIT 1 OFFSET ?",
                             {Variant(id_room), Variant(skip)});
  // Showing no earlier event (0) starts one past the newest.
  if (!at->Eof()) return at->Field(size_t{0}).ToInt32();
  at.reset();
  return LastChatId(connection, id_room) + 1;
}

// The stored details that the entry's non-empty ones replace.
void RefreshDetails(db::Connection& connection, const EntryRequest& request) {
  if (request.first_name.empty() && request.last_name.empty() && request.email.empty()) return;
  auto stored =
      connection.Query("SELECT LASTNAME, FIRSTNAME, EMAIL FROM USERS WHERE USERNAME = ?", {Variant(request.user_name)});
  if (stored->Eof()) return;
  // Same order as the SELECT's columns, since one index pairs each wanted value with its stored
  // field.
  const std::string* wanted[] = {&request.last_name, &request.first_name, &request.email};
  bool changed = false;
  Variant values[3];
  for (size_t i = 0; i < 3; ++i) {
    values[i] = stored->Field(i);
    // For example, a stored last name "Ray" gives way to "Roy", while an empty request field
    // leaves its column as it was.
    if (!wanted[i]->empty() && !values[i].IsNull() && values[i].ToText() != *wanted[i]) {
      values[i] = Variant(*wanted[i]);
      changed = true;
    }
  }
  stored.reset();
  if (!changed) return;
  // All three columns are written, so an unchanged one gets its own stored value back.
  connection.Execute("UPDATE USERS SET LASTNAME = ?, FIRSTNAME = ?, EMAIL = ? WHERE USERNAME = ?",
                     {values[0], values[1], values[2], Variant(request.user_name)});
  // The name shown may have changed, and with it its key.
  StoreUserNameKey(connection, FindUserId(connection, request.user_name));
}

// Whether a user present in the room other than `user_name`'s shows as `display_name`.
bool DisplayNameInUse(db::Connection& connection, int32_t id_room, const std::string& display_name) {
  // The visitor needs no exclusion here, because EnterRoom has already refused one who is present
  // in this room.
  for (const PresentUser& user : ListPresentUsers(connection, id_room)) {
    if (!user.registered) continue;
    const auto first = user.first_name ? std::optional<std::string_view>(*user.first_name) : std::nullopt;
    const auto last = user.last_name ? std::optional<std::string_view>(*user.last_name) : std::nullopt;
    if (DisplayName(user.user_name, first, last) == display_name) return true;
  }
  return false;
}

// Whether a user is registered under another spelling of `user_name`
// (store/schema/name_key.h), which no one else may register beside it.
bool RegisteredOtherwise(db::Connection& connection, std::string_view user_name) {
  return connection.Query("SELECT COUNT(*) FROM USER_NAME_KEY WHERE NAME_KEY = ?", {Variant(NameKey(user_name))})
             ->Field(size_t{0})
             .ToInt32() > 0;
}

}  // namespace

EntryResult EnterRoom(db::Connection& connection, const EntryRequest& request, const Clock& clock) {
  return RunChatWrite(connection, ChatScope::kRoom, request.id_room, [&](ChatWrite& write) {
    EntryResult result;
    if (request.visitor_check && !request.visitor_check(connection)) {
      result.outcome = EntryOutcome::kNoVisitor;
      return result;
    }
    result.id_user = FindUserId(connection, request.user_name);
    // At -1 no lookup is made and first_index keeps its default of 0.
    if (request.shown_before_entry != -1) {
      result.first_index = FirstIndex(connection, request.id_room, request.shown_before_entry);
    }
    if (result.id_user != -1 && FindPresence(connection, result.id_user, request.id_room) != Presence::kAbsent) {
      result.outcome = EntryOutcome::kNameInUse;
      return result;
    }
    // Asked only for an unknown user name, as a registered visitor would match the key of their
    // own row.
    if (result.id_user == -1 && RegisteredOtherwise(connection, request.user_name)) {
      result.outcome = EntryOutcome::kNameInUse;
      return result;
    }
    // An empty detail counts as absent, as a null column does for the users it is compared with.
    auto known = [](const std::string& name) {
      return name.empty() ? std::nullopt : std::optional<std::string_view>(name);
    };
    if (DisplayNameInUse(connection, request.id_room,
                         DisplayName(request.user_name, known(request.first_name), known(request.last_name)))) {
      result.outcome = EntryOutcome::kNameInUse;
      return result;
    }
    if (result.id_user == -1) {
      result.id_user =
          InsertUserRow(connection, request.user_name, request.last_name, request.first_name, request.email);
    } else {
      RefreshDetails(connection, request);
    }
    const automation::DateTime now = clock();
    // A missing room shows up only here, after the user row may have been inserted or updated.
    if (!StampRoom(connection, request.id_room, now)) {
      result.outcome = EntryOutcome::kNoSuchRoom;
      return result;  // a registration made for it goes with the rollback
    }
    InsertPresence(connection, request.id_room, result.id_user, now);
    // The floor is never negative: whole history gives 0, and so does an empty room's -1, while a
    // start at event 42 is stored as 42.
    SetEntryFloor(connection, request.id_room, result.id_user,
                  request.shown_before_entry == -1 ? 0 : std::max(result.first_index, 0));
    NewEvent event;
    event.code = ToInt(EventCode::kEntered);
    event.text = request.event_text;
    event.room = request.id_room;
    const int32_t id_chat = InsertEvent(connection, event, now);
    StampVisit(connection, request.id_room, result.id_user, now);
    // Pruning follows the insert, so the entering event is already among the room's events and its
    // number can be passed on.
    PruneRoom(connection, request.id_room, request.max_kept, id_chat);
    write.Commit();
    return result;
  });
}

}  // namespace corvalo::store
