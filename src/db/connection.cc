/*
 * Runs SQL on a session borrowed from a pool and decides, when a statement fails, whether it may
 * be run once more. Open borrows the session, Close gives it back, and in between Execute, Run and
 * WriteTransaction all send their statements through Start. Start translates the text, takes a
 * statement from the session's cache and runs it. The flags first_statement_, broken_ and
 * in_transaction_ carry what happened from one call to the next: whether a dead session may be
 * replaced, how it goes back to the pool, and whether a transaction is open.
 */
#include "db/connection.h"

#include <soci/soci.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "automation/ascii.h"
#include "automation/error.h"
#include "db/db_error.h"
#include "db/dialect.h"
#include "db/engine_failure.h"
#include "db/no_wait.h"
#include "db/pooled_session.h"
#include "db/query_run.h"
#include "db/recordset.h"
#include "db/session_pool.h"

namespace corvalo::db {

namespace {

thread_local uint64_t statements_run = 0;
// Between two attempts of ReopenLost: a promotion takes a second or more.
constexpr std::chrono::milliseconds kReopenPause{200};
// Threads add to this together, so it is atomic. Relaxed order is enough, since no other data is
// published through it.
std::atomic<uint64_t> statements_run_in_process{0};

// With all flags false, the state for an unknown first word, a statement is neither kept nor
// repeated after a lost connection.
struct StatementNature {
  bool keep = false;            // worth preparing once and keeping
  bool safe_to_repeat = false;  // running it again on a new session changes nothing twice
  bool changes_schema = false;
};

// From the statement's first word.
StatementNature NatureOf(std::string_view sql) {
  // Parentheses are skipped too, so "(SELECT 1) UNION ..." counts as a SELECT.
  size_t at = 0;
  while (at < sql.size() && (std::isspace(static_cast<unsigned char>(sql[at])) != 0 || sql[at] == '(')) ++at;
  size_t end = at;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])) != 0) ++end;
  const std::string word = automation::UpperCase(sql.substr(at, end - at));
  StatementNature nature;
  // WITH is kept below but missing here, because it can head an INSERT or UPDATE. Writes and
  // COMMIT are missing as well: they may have taken effect before the connection was lost.
  for (const char* read : {"SELECT", "VALUES", "BEGIN", "PRAGMA", "SHOW"}) {
    if (word == read) nature.safe_to_repeat = true;
  }
  for (const char* kept : {"SELECT", "VALUES", "BEGIN", "PRAGMA", "INSERT", "UPDATE", "DELETE", "WITH", "COMMIT",
                           "ROLLBACK", "END", "LOCK"}) {
    if (word == kept) nature.keep = true;
  }
  nature.changes_schema = word == "CREATE" || word == "ALTER" || word == "DROP";
  return nature;
}

}  // namespace

uint64_t StatementsRunOnThisThread() { return statements_run; }
uint64_t StatementsRunInProcess() { return statements_run_in_process.load(std::memory_order_relaxed); }

Connection::Connection() = default;

Connection::~Connection() { Close(); }

void Connection::Open(std::string_view connect_string) {
  if (IsOpen()) throw DbError("the connection is already open");
  ThrowIfWaitForbidden();
  std::shared_ptr<SessionPool> pool = SessionPool::For(connect_string);
  // Acquired before any member changes, so a throw leaves the connection closed.
  session_ = pool->Acquire();
  pool_ = std::move(pool);
  engine_ = pool_->engine();
  broken_ = false;
  lost_ = false;
  in_transaction_ = false;
  // Only a session that lay idle in the pool may have died unnoticed; a new one gets no such
  // second chance.
  first_statement_ = session_->from_idle;
  // Another borrower changed the schema since this session last saw it, so its prepared statements
  // may no longer fit.
  if (session_->schema_generation != pool_->schema_generation()) {
    session_->statements().Clear();
    session_->schema_generation = pool_->schema_generation();
  }
}

bool Connection::IsOpen() const { return session_ != nullptr; }

// Every check of the text and its values comes before anything is sent. `counted` is false for the
// transaction's own BEGIN, LOCK, COMMIT and ROLLBACK, which stay out of the statement counts.
StatementLease Connection::Start(std::string_view sql, const Params& params, bool counted) {
  if (session_ == nullptr) throw DbError("the connection is not open");
  const TranslatedStatement translated = TranslateStatement(sql, engine_);
  if (translated.parameters != params.size()) {
    throw DbError("the statement has " + std::to_string(translated.parameters) + " parameter(s) but " +
                  std::to_string(params.size()) + " value(s) were given");
  }
  for (const automation::Variant& value : params) {
    if (value.IsObject()) {
      automation::RaiseRuntime(automation::kTypeMismatch, "Corvalo Data Access",
                               "an object cannot be a statement parameter");
    }
  }
  if (counted) {
    ++statements_run;
    statements_run_in_process.fetch_add(1, std::memory_order_relaxed);
  }
  const StatementNature nature = NatureOf(translated.sql);
  // Found before the statement is sent, a session that died idle is replaced
  // whatever the statement does.
  if (first_statement_ && runs_.empty() && !session_->StillConnected()) ReplaceLostSession();
  // Both ways to continue require attempt 1, so a statement is tried at most twice.
  for (int attempt = 1;; ++attempt) {
    StatementCache& cache = session_->statements();
    StatementLease lease;
    try {
      lease = cache.Take(translated.sql, nature.keep);
      lease.statement().Run(params);
    } catch (const EngineFailure& failure) {
      const EngineFailure::Facts& facts = failure.facts();
      // Dropped from the cache so that the second attempt prepares it afresh instead of taking the
      // same one.
      if (lease && facts.stale_statement) cache.Discard(lease);
      // Given up before ReplaceLostSession destroys the session the statement belongs to.
      lease = StatementLease();
      if (facts.lost_connection) {
        // Only the first statement of a session from the pool: nothing of
        // this borrower's work was on it. A write may have run before the
        // server went, unless the server said it had ended the session.
        if (attempt == 1 && first_statement_ && runs_.empty() && (nature.safe_to_repeat || facts.ended_by_server)) {
          ReplaceLostSession();
          continue;
        }
        // An UPDATE whose connection broke without word from the server ends here: it may have
        // run, so the caller must decide.
        broken_ = true;
        lost_ = true;
        throw;
      }
      // Inside a transaction the failure ended it: the caller runs it again.
      if (facts.stale_statement && attempt == 1 && !session_->InTransaction()) continue;
      throw;
    }
    // From now on the session carries this borrower's work, and a later loss is reported instead
    // of hidden by a new session.
    first_statement_ = false;
    if (nature.changes_schema) {
      // The pool's generation moves first and is then copied, so this session, just cleared,
      // counts as current while the others find a mismatch at their next Open.
      pool_->SchemaChanged();
      session_->statements().Clear();
      session_->schema_generation = pool_->schema_generation();
    }
    return lease;
  }
}

void Connection::ReplaceLostSession() {
  std::unique_ptr<PooledSession> lost = std::move(session_);
  lost->statements().Abandon();
  lost.reset();
  first_statement_ = false;
  broken_ = false;
  // If this throws, session_ stays null and the connection counts as closed, but pool_ remains, so
  // ReopenLost can still be called.
  session_ = pool_->OpenNew();
}

void Connection::ReopenLost(std::chrono::milliseconds patience) {
  if (pool_ == nullptr) throw DbError("the connection is not open");
  if (in_transaction_) throw DbError("a transaction is still open on this connection");
  ThrowIfWaitForbidden();
  // The runs read from the session, so they are detached before it is destroyed.
  for (QueryRun* run : runs_) run->Detach();
  runs_.clear();
  if (session_ != nullptr) {
    session_->statements().Abandon();
    session_.reset();
  }
  broken_ = false;
  lost_ = false;
  first_statement_ = false;
  // The first attempt is made even with no patience. With 1000 ms, a failure at 700 ms sleeps and
  // tries again at about 900; one at 850 gives up, as 850 + 200 passes the deadline.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    try {
      session_ = pool_->OpenNew();
      return;
    } catch (const ConnectError& error) {
      // A string that cannot work, or no time left: the caller reports it.
      if (error.lasting() || std::chrono::steady_clock::now() + kReopenPause >= deadline) {
        // Without its pool the connection can only be used again through Open.
        pool_.reset();
        throw;
      }
    }
    std::this_thread::sleep_for(kReopenPause);
  }
}

long long Connection::Execute(std::string_view sql, const Params& params) {
  StatementLease lease = Start(sql, params);
  return lease.statement().affected_rows();
}

// The lease moves into the QueryRun, which holds the statement while its rows are read; Execute
// drops its lease on return.
std::unique_ptr<QueryRun> Connection::Run(std::string_view sql, const Params& params) {
  return std::make_unique<QueryRun>(*this, Start(sql, params));
}

std::unique_ptr<Recordset> Connection::Query(std::string_view sql, const Params& params) {
  auto recordset = std::make_unique<Recordset>();
  recordset->Open(*this, sql, CursorType::kForwardOnly, LockType::kReadOnly, params);
  return recordset;
}

void Connection::Close() {
  // Makes a second Close harmless, such as the destructor's after an explicit one.
  if (session_ == nullptr) return;
  for (QueryRun* run : runs_) run->Detach();
  runs_.clear();
  std::shared_ptr<SessionPool> pool = std::move(pool_);
  pool->Release(std::move(session_), broken_);
  session_.reset();
  in_transaction_ = false;
  // lost_ is left as it is, so it outlives Close until the next Open or ReopenLost clears it.
  broken_ = false;
  first_statement_ = false;
}

Engine Connection::engine() const { return engine_; }

soci::session& Connection::session() { return pooled().soci(); }

PooledSession& Connection::pooled() {
  if (session_ == nullptr) throw DbError("the connection is not open");
  return *session_;
}

void Connection::MarkBroken() { broken_ = true; }

WriteTransaction::WriteTransaction(Connection& connection, std::span<const std::string_view> tables)
    : connection_(connection) {
  // The flag knows of transactions begun by this class; the session is asked as well, since a
  // BEGIN may have gone through Execute.
  if (connection.in_transaction_ || connection.pooled().InTransaction()) {
    throw DbError("a transaction is already open on this connection");
  }
  // Names are pasted into the LOCK text, where parameters cannot stand, so they are checked before
  // anything begins.
  for (std::string_view table : tables) {
    if (!IsPlainName(table)) throw DbError("a transaction locks tables by plain name only");
  }
  std::string lock;
  if (connection.engine() == Engine::kPostgresql && tables.size() > 0) {
    // Tables A and B give "LOCK TABLE A, B IN SHARE ROW EXCLUSIVE MODE", which holds off other
    // writers and lets plain reads go on.
    lock = "LOCK TABLE ";
    bool first = true;
    for (std::string_view table : tables) {
      if (!first) lock += ", ";
      lock += table;
      first = false;
    }
    lock += " IN SHARE ROW EXCLUSIVE MODE";
  }
  // Writers sharing this pool queue here instead of colliding on the file's lock. If BEGIN throws,
  // the member's destruction unlocks it.
  if (connection.engine() == Engine::kSqlite) writer_ = std::unique_lock(connection.pool_->writer_mutex());
  // IMMEDIATE takes SQLite's write lock now, not at the first write, when a busy file could fail a
  // transaction that has already read.
  connection.Start(connection.engine() == Engine::kSqlite ? "BEGIN IMMEDIATE" : "BEGIN", {}, false);
  connection.in_transaction_ = true;
  if (lock.empty()) return;
  try {
    connection.Start(lock, {}, false);
  } catch (...) {
    // The destructor does not run for a constructor that throws.
    connection.in_transaction_ = false;
    try {
      connection.Start("ROLLBACK", {}, false);
    } catch (...) {
      connection.MarkBroken();
    }
    throw;
  }
}

// Undoes whatever was not committed. writer_ is released after this body, so the next writer
// starts once the rollback is over.
WriteTransaction::~WriteTransaction() {
  if (done_ || !connection_.in_transaction_ || !connection_.IsOpen()) return;
  try {
    connection_.Start("ROLLBACK", {}, false);
  } catch (...) {
    // A session that cannot roll back is not given to anyone else.
    connection_.MarkBroken();
  }
  connection_.in_transaction_ = false;
}

void WriteTransaction::Commit() {
  if (done_) throw DbError("the transaction is already committed");
  if (!connection_.in_transaction_) throw DbError("the transaction is no longer open");
  // If this throws, done_ stays false and the destructor still tries a rollback.
  connection_.Start("COMMIT", {}, false);
  connection_.in_transaction_ = false;
  done_ = true;
  // Lets the next writer in at once, even if this object lives on.
  if (writer_.owns_lock()) writer_.unlock();
}

}  // namespace corvalo::db
