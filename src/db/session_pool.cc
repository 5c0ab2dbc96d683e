#include "db/session_pool.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <libpq-fe.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "automation/ascii.h"
#include "db/connect_cause.h"
#include "db/db_error.h"
#include "db/process_registry.h"

namespace corvalo::db {
namespace {

struct Scheme {
  std::string_view prefix;
  Engine engine;
};
constexpr Scheme kSchemes[] = {{"sqlite3://", Engine::kSqlite}, {"postgresql://", Engine::kPostgresql}};

ProcessRegistry<SessionPool>& Pools() {
  static ProcessRegistry<SessionPool> pools;
  return pools;
}

// The engine's message with every part of the connection string taken out:
// libpq quotes parts of a bad string back, and it may carry a password.
std::string WithoutConnectString(std::string message, std::string_view backend_string) {
  auto erase_all = [&message](std::string_view part) {
    if (part.size() < 3) return;
    for (size_t at = message.find(part); at != std::string::npos; at = message.find(part, at)) {
      message.replace(at, part.size(), "...");
    }
  };
  erase_all(backend_string);
  size_t start = 0;
  while (start < backend_string.size()) {
    size_t end = backend_string.find(' ', start);
    if (end == std::string_view::npos) end = backend_string.size();
    std::string_view word = backend_string.substr(start, end - start);
    const size_t equals = word.find('=');
    if (equals != std::string_view::npos) erase_all(word.substr(equals + 1));
    start = end + 1;
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

void Configure(soci::session& session, Engine engine, const std::string& backend_string) {
  if (engine == Engine::kPostgresql) {
    // The server's notices ("relation already exists, skipping") are not
    // failures; libpq would print each one on stderr.
    auto* backend = static_cast<soci::postgresql_session_backend*>(session.get_backend());
    PQsetNoticeProcessor(
        backend->conn_, [](void*, const char*) {}, nullptr);
    return;
  }
  // WAL lets readers and a writer work side by side; the busy timeout makes
  // a writer wait for another rather than fail at once.
  session << "PRAGMA busy_timeout = 5000";
  // In WAL mode a commit need not wait for the disk: the file stays whole
  // through a crash or a power loss, and the newest commits may be lost
  // only to a power loss or a crash of the machine. Each commit's flush took
  // 2-10 ms under load while every other write waited for it. A connection
  // string that says `synchronous=` (full: every commit flushed) keeps its
  // choice, which SOCI has applied.
  if (backend_string.find("synchronous") == std::string::npos) session << "PRAGMA synchronous = NORMAL";
  // Switching a new file to WAL takes a lock that the busy timeout does not
  // wait for: processes opening one file together try again for a while.
  std::string mode;
  for (int attempt = 1;; ++attempt) {
    try {
      session << "PRAGMA journal_mode = WAL", soci::into(mode);
      return;
    } catch (const soci::soci_error& error) {
      const std::string message = error.get_error_message();
      if (attempt >= 250 || message.find("locked") == std::string::npos) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// A new pool of `connect_string`; ConnectError for a string with no known
// scheme.
std::shared_ptr<SessionPool> NewPool(std::string_view connect_string) {
  for (const Scheme& scheme : kSchemes) {
    if (connect_string.substr(0, scheme.prefix.size()) == scheme.prefix) {
      const std::string_view rest = connect_string.substr(scheme.prefix.size());
      // SQLite would open a private temporary database for an empty name.
      if (scheme.engine == Engine::kSqlite && rest.find_first_not_of(' ') == std::string_view::npos) {
        throw ConnectError("cannot open file: the connection string names no database file", "", true);
      }
      return std::make_shared<SessionPool>(scheme.engine, std::string(connect_string.substr(scheme.prefix.size())));
    }
  }
  const size_t scheme_end = connect_string.find("://");
  std::string cause = "unknown engine";
  // The scheme alone, never what follows it.
  if (scheme_end != std::string_view::npos && scheme_end <= 20 &&
      automation::IsPlainIdentifier(connect_string.substr(0, scheme_end))) {
    cause += " " + std::string(connect_string.substr(0, scheme_end + 3));
  }
  throw ConnectError(cause + "; the engines are sqlite3:// and postgresql://", "", true);
}

}  // namespace

std::shared_ptr<SessionPool> SessionPool::For(std::string_view connect_string) {
  return Pools().FindOrMake(connect_string, [connect_string] { return NewPool(connect_string); });
}

void SessionPool::Discard(std::string_view connect_string) {
  std::shared_ptr<SessionPool> pool = Pools().Take(connect_string);
  if (!pool) return;
  std::vector<std::unique_ptr<PooledSession>> idle;
  {
    automation::MutexLock lock(pool->mutex_);
    idle.swap(pool->idle_);
  }
}

namespace {

// Before the first SQLite connection of the process: each session serves one
// thread at a time, so the library needs no lock of its own per connection,
// and it keeps no memory statistics, whose global lock every allocation of
// every thread would otherwise take.
void ConfigureSqliteLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

}  // namespace

SessionPool::SessionPool(Engine engine, std::string backend_string)
    : engine_(engine), backend_string_(std::move(backend_string)) {
  if (engine_ == Engine::kSqlite) ConfigureSqliteLibrary();
}

SessionPool::~SessionPool() = default;

std::unique_ptr<PooledSession> SessionPool::Acquire() {
  {
    automation::MutexLock lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<PooledSession> session = std::move(idle_.back());
      idle_.pop_back();
      session->from_idle = true;
      return session;
    }
  }
  return OpenNew();
}

std::unique_ptr<PooledSession> SessionPool::OpenNew() {
  try {
    const soci::backend_factory& factory =
        engine_ == Engine::kSqlite ? *soci::factory_sqlite3() : *soci::factory_postgresql();
    auto session = std::make_unique<soci::session>(factory, backend_string_);
    Configure(*session, engine_, backend_string_);
    auto pooled = std::make_unique<PooledSession>(std::move(session), engine_);
    pooled->schema_generation = schema_generation();
    return pooled;
  } catch (const soci::soci_error& error) {
    std::string message = WithoutConnectString(error.get_error_message(), backend_string_);
    for (char& c : message) {
      if (c == '\n' || c == '\t') c = ' ';
    }
    std::string cause = ConnectCause(engine_, message);
    if (engine_ == Engine::kSqlite) {
      if (const std::string folder = SqliteFolderProblem(backend_string_); !folder.empty()) cause += ": " + folder;
    }
    const bool lasting = cause.starts_with("malformed connection string");
    throw ConnectError(std::move(cause), std::move(message), lasting);
  }
}

void SessionPool::Release(std::unique_ptr<PooledSession> session, bool broken) {
  if (session == nullptr) return;
  if (broken || !session->Alive()) return;  // closed as it goes out of scope
  if (engine_ == Engine::kSqlite) {
    // A statement left unfinished would hold its read snapshot for the next
    // borrower; resetting it ends that (its owner still finalizes it).
    auto* backend = static_cast<soci::sqlite3_session_backend*>(session->soci().get_backend());
    for (auto* statement = sqlite_api::sqlite3_next_stmt(backend->conn_, nullptr); statement != nullptr;
         statement = sqlite_api::sqlite3_next_stmt(backend->conn_, statement)) {
      sqlite_api::sqlite3_reset(statement);
    }
  }
  try {
    if (session->InTransaction()) session->RunSimple("ROLLBACK");
  } catch (const DbError&) {
    return;
  }
  if (session->InTransaction()) return;
  session->from_idle = false;
  automation::MutexLock lock(mutex_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(session));
}

void SessionPool::SetMaxIdle(size_t sessions) {
  std::vector<std::unique_ptr<PooledSession>> closing;  // closed once the lock is free
  automation::MutexLock lock(mutex_);
  max_idle_ = std::max<size_t>(1, sessions);
  while (idle_.size() > max_idle_) {
    closing.push_back(std::move(idle_.back()));
    idle_.pop_back();
  }
}

void SessionPool::SchemaChanged() {
  schema_generation_.fetch_add(1, std::memory_order_acq_rel);
  catalog_.Clear();
}

}  // namespace corvalo::db
