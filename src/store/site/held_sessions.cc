/*
 * Caches chat sessions per database, each stored with the change listener's mark that was current
 * before it was read. A request tries HeldChatSession; on a miss it takes SessionMark, reads the
 * session and passes both to KeepChatSession. Because the mark predates the read, a change
 * signalled in between makes the stored mark differ from the current one, and the next lookup
 * discards the entry.
 */
#include "store/site/held_sessions.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "automation/mutex.h"
#include "db/process_registry.h"
#include "db/recordset.h"
#include "store/chat/held_room_states.h"

namespace corvalo::store {
namespace {

// More sessions than that and the oldest view is dropped whole: the next
// requests read again.
constexpr size_t kMaxHeld = 200000;

struct Held {
  ChatSession session;
  int64_t expires = 0;  // seconds
  db::ChangeListener::Mark mark;
};

struct Sessions {
  automation::Mutex mutex;
  std::unordered_map<std::string, Held> held GUARDED_BY(mutex);
};

std::shared_ptr<Sessions> SessionsOf(std::string_view connect_string) {
  static db::ProcessRegistry<Sessions> databases;
  return databases.FindOrMake(connect_string);
}

}  // namespace

std::optional<db::ChangeListener::Mark> SessionMark(std::string_view connect_string) {
  std::shared_ptr<db::ChangeListener> listener = RoomStateListener(connect_string);
  if (!listener) return std::nullopt;
  return listener->MarkOf(db::ChangeListener::kSessions);
}

std::optional<ChatSession> HeldChatSession(std::string_view connect_string, std::string_view id,
                                           automation::DateTime now) {
  const std::optional<db::ChangeListener::Mark> mark = SessionMark(connect_string);
  if (!mark) return std::nullopt;
  std::shared_ptr<Sessions> sessions = SessionsOf(connect_string);
  automation::MutexLock lock(sessions->mutex);
  auto found = sessions->held.find(std::string(id));
  if (found == sessions->held.end()) return std::nullopt;
  // An expiry second equal to now counts as over: with expires 1000, the session is given out at
  // 999 and erased at 1000.
  if (found->second.mark != *mark || now.seconds() >= found->second.expires) {
    sessions->held.erase(found);
    return std::nullopt;
  }
  return found->second.session;
}

void KeepChatSession(db::Connection& connection, std::string_view connect_string, std::string_view id,
                     const ChatSession& session, const db::ChangeListener::Mark& mark) {
  if (session.banned) return;
  auto rows = connection.Query("SELECT DATE_EXPIRES FROM SITE_SESSION WHERE ID_SESSION = ? AND KIND = 'C'",
                               {automation::Variant(id)});
  // The row may have gone since the session was read; then nothing is kept.
  if (rows->Eof()) return;
  Held held{session, rows->Field(size_t{0}).ToDate().seconds(), mark};
  rows.reset();
  std::shared_ptr<Sessions> sessions = SessionsOf(connect_string);
  automation::MutexLock lock(sessions->mutex);
  // At the limit the whole map goes, even if `id` is already in it and would only be replaced.
  if (sessions->held.size() >= kMaxHeld) sessions->held.clear();
  sessions->held.insert_or_assign(std::string(id), std::move(held));
}

}  // namespace corvalo::store
