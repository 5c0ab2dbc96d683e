/*
 * Keeps one map of sessions per connection string, each entry stamped with the change mark its
 * reader took. A caller takes SessionMark, reads the session, then passes both to KeepChatSession;
 * HeldChatSession gives the entry out only while its mark equals the current one. A signal does
 * not touch the map: an outdated entry is erased when it is next asked for.
 */
#include "store/held_sessions.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "db/recordset.h"
#include "store/room_state_cache.h"

namespace corvalo::store {
namespace {

// More sessions than that and the oldest view is dropped whole: the next
// requests read again.
constexpr size_t kMaxHeld = 200000;

struct Held {
  ChatSession session;
  int64_t expires = 0;  // seconds
  // Taken before the session was read, so a change that lands during the read makes the marks
  // differ and the entry is refused.
  db::ChangeListener::Mark mark;
};

struct Sessions {
  std::mutex mutex;
  std::unordered_map<std::string, Held> held;
};

// The static mutex covers only this lookup; each database's entries have their own lock, so
// databases do not wait on each other's sessions.
std::shared_ptr<Sessions> SessionsOf(std::string_view connect_string) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<Sessions>, std::less<>> databases;
  std::lock_guard lock(mutex);
  if (auto found = databases.find(connect_string); found != databases.end()) return found->second;
  auto sessions = std::make_shared<Sessions>();
  databases.emplace(std::string(connect_string), sessions);
  return sessions;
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
  std::lock_guard lock(sessions->mutex);
  auto found = sessions->held.find(std::string(id));
  if (found == sessions->held.end()) return std::nullopt;
  // The expiry second itself already counts as expired.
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
  // The session's row may have gone since it was read; then nothing is held.
  if (rows->Eof()) return;
  Held held{session, rows->Field(size_t{0}).ToDate().seconds(), mark};
  rows.reset();
  std::shared_ptr<Sessions> sessions = SessionsOf(connect_string);
  std::lock_guard lock(sessions->mutex);
  if (sessions->held.size() >= kMaxHeld) sessions->held.clear();
  sessions->held.insert_or_assign(std::string(id), std::move(held));
}

}  // namespace corvalo::store
