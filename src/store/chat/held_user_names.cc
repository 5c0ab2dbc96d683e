#include "store/chat/held_user_names.h"

#include <memory>
#include <optional>
#include <unordered_map>

#include "automation/mutex.h"
#include "db/change_listener.h"
#include "db/process_registry.h"
#include "store/schema/schema.h"

namespace corvalo::store {
namespace {

// The most names held of one database: past it the map starts again, so a
// site whose users never change still holds only the recent senders.
constexpr size_t kMostHeldNames = 100000;

struct Database {
  automation::Mutex mutex;
  // The names below were read after this Mark of this listener.
  std::weak_ptr<db::ChangeListener> listener GUARDED_BY(mutex);
  db::ChangeListener::Mark mark GUARDED_BY(mutex);
  std::unordered_map<int32_t, UserNames> names GUARDED_BY(mutex);
};

db::ProcessRegistry<Database>& Databases() {
  static db::ProcessRegistry<Database> databases;
  return databases;
}

const UserNames* Find(const std::unordered_map<int32_t, UserNames>& names, int32_t id) {
  auto found = names.find(id);
  return found == names.end() ? nullptr : &found->second;
}

}  // namespace

bool JoinUserNamesHeld(const OpenConnection& open, std::string_view connect_string, std::vector<EventRow>& rows) {
  std::shared_ptr<db::ChangeListener> listener = RoomStateListener(connect_string);
  const std::optional<db::ChangeListener::Mark> mark = listener ? listener->MarkOf(kUserNamesVersion) : std::nullopt;
  if (!mark) {
    db::Connection* connection = open();
    if (connection == nullptr) return false;
    JoinUserNames(*connection, rows);
    return true;
  }
  const std::vector<int32_t> ids = UsersOf(rows);
  std::shared_ptr<Database> database = Databases().FindOrMake(connect_string);
  {
    automation::MutexLock lock(database->mutex);
    if (database->listener.lock() != listener || database->mark != *mark) {
      // Names read after an older Mark may have changed since.
      database->names.clear();
      database->listener = listener;
      database->mark = *mark;
    }
    bool all_held = true;
    for (int32_t id : ids) all_held = all_held && database->names.contains(id);
    if (all_held) {
      FillUserNames(rows, [&database](int32_t id) REQUIRES(database->mutex) { return Find(database->names, id); });
      return true;
    }
  }
  db::Connection* connection = open();
  if (connection == nullptr) return false;
  // All of the rows' users in the one read, after the Mark: what another
  // load keeps meanwhile may be dropped before these rows are filled. A
  // change committed during the read moves the Mark later, so what is kept
  // of it is dropped then. A number nobody holds is not kept: a user added
  // later may be given it.
  std::unordered_map<int32_t, UserNames> read = ReadUserNames(*connection, ids);
  FillUserNames(rows, [&read](int32_t id) { return Find(read, id); });
  automation::MutexLock lock(database->mutex);
  if (database->listener.lock() != listener || database->mark != *mark) return true;
  if (database->names.size() + read.size() > kMostHeldNames) database->names.clear();
  for (auto& [id, names] : read) database->names.insert_or_assign(id, std::move(names));
  return true;
}

void ForgetUserNames(std::string_view connect_string) { Databases().Take(connect_string); }

}  // namespace corvalo::store
