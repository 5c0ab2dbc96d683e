#include "store/chat/held_room_states.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "automation/mutex.h"
#include "db/change_listener.h"
#include "db/db_error.h"
#include "db/process_registry.h"
#include "db/recordset.h"
#include "store/schema/schema.h"

namespace corvalo::store {
namespace {

using automation::Variant;

// What a held state was read with: the listener's Mark, or without one, on
// SQLite, the room's version.
struct Held {
  std::optional<db::ChangeListener::Mark> mark;
  std::optional<int64_t> version;
  std::shared_ptr<const RoomState> state;
};

struct Database {
  automation::Mutex mutex;
  std::unordered_map<int32_t, Held> rooms GUARDED_BY(mutex);
  std::shared_ptr<db::ChangeListener> listener GUARDED_BY(mutex);  // once HoldRoomStates ran
};

bool OnPostgresql(std::string_view connect_string) { return connect_string.starts_with("postgresql://"); }

db::ProcessRegistry<Database>& Databases() {
  static db::ProcessRegistry<Database> databases;
  return databases;
}

std::shared_ptr<Database> DatabaseOf(std::string_view connect_string, bool create) {
  return create ? Databases().FindOrMake(connect_string) : Databases().Find(connect_string);
}

int64_t RoomVersion(db::Connection& connection, int32_t id_room) {
  auto rows = connection.Query("SELECT VERSION FROM ROOM_VERSION WHERE ID_ROOM = ?", {Variant(id_room)});
  return rows->Eof() ? 0 : rows->Field(size_t{0}).ToInt32();
}

std::shared_ptr<const RoomState> Find(Database& database, int32_t id_room,
                                      const std::function<bool(const Held&)>& current) {
  automation::MutexLock lock(database.mutex);
  auto found = database.rooms.find(id_room);
  if (found == database.rooms.end() || !current(found->second)) return nullptr;
  return found->second.state;
}

void Keep(Database& database, int32_t id_room, Held held) {
  automation::MutexLock lock(database.mutex);
  database.rooms[id_room] = std::move(held);
}

// A held state the caller will not answer from: it is read again.
using Usable = std::function<bool(const RoomState&)>;

// The room's state: held (when `usable` takes it), or read on the connection
// `open` gives and kept when it may be; null when `open` gives none.
std::shared_ptr<const RoomState> CurrentRoomState(const OpenConnection& open, std::string_view connect_string,
                                                  int32_t id_room, const Usable& usable = nullptr) {
  const bool sqlite = !OnPostgresql(connect_string);
  std::shared_ptr<Database> database = DatabaseOf(connect_string, sqlite);
  std::shared_ptr<db::ChangeListener> listener;
  if (database) {
    automation::MutexLock lock(database->mutex);
    listener = database->listener;
  }
  Held held;
  // The Mark comes before the read: a change during it moves the Mark, and
  // the state kept with the older Mark is not given out again.
  held.mark = listener ? listener->MarkOf(id_room) : std::nullopt;
  auto take = [&](std::shared_ptr<const RoomState> state) { return state && (!usable || usable(*state)); };
  if (held.mark) {
    if (auto state = Find(*database, id_room, [&](const Held& h) { return h.mark == held.mark; }); take(state)) {
      return state;
    }
  }
  db::Connection* connection = open();
  if (connection == nullptr) return nullptr;
  if (!held.mark) {
    if (!sqlite) return std::make_shared<const RoomState>(ReadRoomState(*connection, id_room));
    try {
      held.version = RoomVersion(*connection, id_room);
    } catch (const db::DbError&) {
      // A database laid out before ROOM_VERSION existed (not yet opened by
      // `corvalo serve` or `init-db`) is read as before.
      return std::make_shared<const RoomState>(ReadRoomState(*connection, id_room));
    }
    if (auto state = Find(*database, id_room, [&](const Held& h) { return h.version == held.version; }); take(state)) {
      return state;
    }
  }
  // A version read before the state is never newer than it: a change in
  // between makes the next heartbeat read again.
  auto state = std::make_shared<const RoomState>(ReadRoomState(*connection, id_room));
  held.state = state;
  Keep(*database, id_room, std::move(held));
  return state;
}

}  // namespace

std::shared_ptr<const RoomState> ReadRoomStateHeld(const OpenConnection& open, std::string_view connect_string,
                                                   int32_t id_room) {
  return CurrentRoomState(open, connect_string, id_room);
}

std::optional<std::vector<PresentUser>> ListPresentUsersHeld(const OpenConnection& open,
                                                             std::string_view connect_string, int32_t id_room) {
  std::shared_ptr<const RoomState> state = CurrentRoomState(open, connect_string, id_room);
  if (!state) return std::nullopt;
  return PresentUsersOf(*state);
}

std::optional<SyncState> ReadSyncStateHeld(const OpenConnection& open, std::string_view connect_string, int32_t id_room,
                                           std::string_view user_name) {
  // A visitor who just entered through another host is in the database
  // before this host hears of it: a held state without the visitor is read
  // again rather than answered "absent", which closes the visitor's window.
  auto holds_visitor = [user_name](const RoomState& state) {
    return std::any_of(state.present.begin(), state.present.end(),
                       [&](const RoomState::Row& row) { return row.user_name && *row.user_name == user_name; });
  };
  std::shared_ptr<const RoomState> state = CurrentRoomState(open, connect_string, id_room, holds_visitor);
  if (!state) return std::nullopt;
  return SyncStateOf(*state, user_name);
}

ListHead ReadListHeadHeld(db::Connection& connection, std::string_view connect_string, int32_t id_room,
                          std::string_view user_name) {
  return *ReadListHeadHeld([&connection] { return &connection; }, connect_string, id_room, user_name);
}

std::optional<ListHead> ReadListHeadHeld(const OpenConnection& open, std::string_view connect_string, int32_t id_room,
                                         std::string_view user_name) {
  std::shared_ptr<const RoomState> state = CurrentRoomState(open, connect_string, id_room);
  if (!state) return std::nullopt;
  for (const RoomState::Row& row : state->present) {
    if (!row.user_name || *row.user_name != user_name) continue;
    ListHead head;
    head.visitor = row.id_user;
    head.newest = state->newest.IsNull() ? 0 : state->newest.ToInt32();
    head.present = true;
    head.floor = row.entry_floor;
    head.edits = state->edits;
    return head;
  }
  // Not present: nothing is shown but the room's newest number, and the
  // visitor's number if registered.
  db::Connection* connection = open();
  if (connection == nullptr) return std::nullopt;
  return ReadListHead(*connection, id_room, user_name);
}

void HoldRoomStates(std::string_view connect_string) {
  std::shared_ptr<Database> database = DatabaseOf(connect_string, true);
  automation::MutexLock lock(database->mutex);
  if (!database->listener) database->listener = db::ChangeListener::For(connect_string, kRoomChannel, kSqliteVersions);
}

std::shared_ptr<db::ChangeListener> RoomStateListener(std::string_view connect_string) {
  std::shared_ptr<Database> database = DatabaseOf(connect_string, false);
  if (!database) return nullptr;
  automation::MutexLock lock(database->mutex);
  return database->listener;
}

bool AwaitRoomStateSignal(std::string_view connect_string, std::chrono::milliseconds timeout) {
  std::shared_ptr<db::ChangeListener> listener = RoomStateListener(connect_string);
  return listener && listener->WaitUntilListening(timeout);
}

bool AwaitChangesSeen(std::string_view connect_string, std::chrono::milliseconds timeout) {
  std::shared_ptr<db::ChangeListener> listener = RoomStateListener(connect_string);
  return listener && listener->AwaitChangesSeen(timeout);
}

void ForgetRoomStates(std::string_view connect_string) {
  Databases().Take(connect_string);
  db::ChangeListener::Discard(connect_string);
}

}  // namespace corvalo::store
