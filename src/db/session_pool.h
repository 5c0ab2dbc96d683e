// SessionPool: the open sessions of one connection string.
//
// One pool exists per connection string for the life of the process. Acquire
// hands out an idle session or opens a new one; Release takes it back, first
// rolling back a transaction left open, and closes it instead when it failed,
// lost its server, or the pool already keeps its limit of idle sessions
// (32 unless SetMaxIdle says otherwise). Release asks the server nothing: a
// session whose server went away while it was idle is found by its next
// statement (db/connection.h). Safe to use from several threads.
//
// A new SQLite session is switched to WAL mode with a 5 s busy timeout.
#ifndef CORVALO_DB_SESSION_POOL_H_
#define CORVALO_DB_SESSION_POOL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "automation/mutex.h"
#include "db/connection.h"
#include "db/pooled_session.h"
#include "db/table_catalog.h"

namespace soci {
class backend_factory;
}

namespace corvalo::db {

class SessionPool {
 public:
  // The pool of `connect_string`, made on first use. DbError for a string
  // with no known scheme; its text never holds the string.
  static std::shared_ptr<SessionPool> For(std::string_view connect_string);

  // Closes the idle sessions of a string's pool and forgets the pool, so a
  // test can drop its database. Sessions still borrowed close on release.
  static void Discard(std::string_view connect_string);

  SessionPool(Engine engine, std::string backend_string);
  ~SessionPool();

  Engine engine() const { return engine_; }

  // An idle session (marked from_idle) or, when none is idle, a new one.
  // DbError (the engine's message, without the connection string) when a
  // new session cannot be opened.
  std::unique_ptr<PooledSession> Acquire();
  // A new session, never an idle one: the replacement of a lost one.
  std::unique_ptr<PooledSession> OpenNew();
  void Release(std::unique_ptr<PooledSession> session, bool broken);

  // How many idle sessions the pool keeps open for reuse, at least 1 (a
  // host sizes it to its page threads); idle ones beyond it close now.
  void SetMaxIdle(size_t sessions);

  // SQLite admits one writer at a time: write transactions of this process
  // queue on this lock instead of sleeping on the engine's busy timeout, so a
  // burst of saves is served in order rather than in retries.
  std::mutex& writer_mutex() { return writer_mutex_; }

  // The shapes of this database's tables, read once and again after a
  // schema change.
  TableCatalog& catalog() { return catalog_; }

  // A statement of this process changed the schema: the table shapes are
  // read again, and each session drops its prepared statements before its
  // next use (the generation tells it).
  void SchemaChanged();
  uint64_t schema_generation() const { return schema_generation_.load(std::memory_order_acquire); }

 private:
  const Engine engine_;
  const std::string backend_string_;  // the connection string without its scheme
  automation::Mutex mutex_;
  std::mutex writer_mutex_;  // guards no member: held by a Connection from BEGIN to COMMIT
  std::vector<std::unique_ptr<PooledSession>> idle_ GUARDED_BY(mutex_);
  size_t max_idle_ GUARDED_BY(mutex_) = 32;
  TableCatalog catalog_;
  std::atomic<uint64_t> schema_generation_{0};
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_SESSION_POOL_H_
