// SessionPool: the open sessions of one connection string.
//
// One pool exists per connection string for the life of the process. Acquire
// hands out an idle session or opens a new one; Release takes it back, first
// rolling back a transaction left open, and closes it instead when it failed,
// lost its server, or the pool already keeps its limit of idle sessions
// (32 unless SetMaxIdle says otherwise). Safe to use from several threads.
//
// A new SQLite session is switched to WAL mode with a 5 s busy timeout.
#ifndef CORVALO_DB_SESSION_POOL_H_
#define CORVALO_DB_SESSION_POOL_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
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

  // DbError (the engine's message, without the connection string) when a
  // new session cannot be opened.
  std::unique_ptr<soci::session> Acquire();
  void Release(std::unique_ptr<soci::session> session, bool broken);

  // How many idle sessions the pool keeps open for reuse, at least 1 (a
  // host sizes it to its page threads); idle ones beyond it close now.
  void SetMaxIdle(size_t sessions);

  // SQLite admits one writer at a time: write transactions of this process
  // queue on this lock instead of sleeping on the engine's busy timeout, so a
  // burst of saves is served in order rather than in retries.
  std::mutex& writer_mutex() { return writer_mutex_; }

  // The shapes of this database's tables, read once.
  TableCatalog& catalog() { return catalog_; }

 private:
  const Engine engine_;
  const std::string backend_string_;  // the connection string without its scheme
  std::mutex mutex_;
  std::mutex writer_mutex_;
  std::vector<std::unique_ptr<soci::session>> idle_;
  size_t max_idle_ = 32;  // guarded by mutex_
  TableCatalog catalog_;
};

// True when the session's engine reports it inside a transaction.
bool InTransaction(soci::session& session, Engine engine);

}  // namespace corvalo::db

#endif  // CORVALO_DB_SESSION_POOL_H_
