// Connection: one open database session, borrowed from a pool.
//
// The connection string is a SOCI connection string, "sqlite3://db=FILE" or
// "postgresql://host=... port=... dbname=... user=...". Open takes an idle
// session of that string's pool or makes a new one, so opening and closing
// per request costs no reconnect; Close (or destruction) gives it back. A
// session that failed while borrowed is dropped instead of being pooled.
//
// SQLite sessions run in WAL mode with a busy timeout, so readers and one
// writer work side by side and a writer waits for another instead of failing.
//
// Statements are written in the chat's SQL dialect; the connection adapts the
// few forms an engine refuses ("DELETE * FROM t" runs as "DELETE FROM t").
// Parameters are written "?" and bound in order from a vector of Variants:
// outside text never becomes part of the SQL text. Empty and Null bind as
// NULL, Bool as 1 or 0, dates as "YYYY-MM-DD HH:MM:SS" (db/value_conversion.h).
//
// Not thread-safe: one connection serves one request on one thread.
#ifndef CORVALO_DB_CONNECTION_H_
#define CORVALO_DB_CONNECTION_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/variant.h"

namespace soci {
class session;
}

namespace corvalo::db {

class PooledSession;
class QueryRun;
class Recordset;
class SessionPool;
class StatementLease;

enum class Engine { kSqlite, kPostgresql };

using Params = std::vector<automation::Variant>;

// How many statements this thread has run (every query, recordset and
// Execute of this layer): tests compare it before and after a page to hold
// the number of statements a page costs.
uint64_t StatementsRunOnThisThread();
// The same, counted over every thread of the process (for /metrics).
uint64_t StatementsRunInProcess();
// How many statement texts this thread had the engines parse (prepared
// statements made, and one-off statements): a statement run again on the same
// session is not parsed again.
uint64_t StatementsPreparedOnThisThread();

class Connection {
 public:
  Connection();
  ~Connection();  // closes
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Fails with DbError for an unknown scheme, a file or server that cannot be
  // reached, or when already open. The error's text never contains the
  // connection string (it may hold a password). Throws db::WouldWait, taking
  // nothing, on a thread that must not wait (db/no_wait.h).
  void Open(std::string_view connect_string);
  bool IsOpen() const;

  // Runs a statement that returns no rows. Returns the number of rows it
  // changed. Fails with DbError (the engine's message) on invalid SQL or a
  // violated constraint; the statement then changed nothing.
  long long Execute(std::string_view sql, const Params& params = {});

  // Runs a query and returns a forward-read recordset on its first row.
  std::unique_ptr<Recordset> Query(std::string_view sql, const Params& params = {});

  // Gives the session back to its pool. A transaction still open is rolled
  // back. Safe to call twice.
  void Close();

  Engine engine() const;

  // For this layer (recordsets, the table catalog): runs a statement and
  // returns its run, the first row ready. The run must end before the
  // connection closes, or Close ends it.
  std::unique_ptr<QueryRun> Run(std::string_view sql, const Params& params);

  // The session, for this layer and its tests.
  soci::session& session();
  PooledSession& pooled();
  // Marks the session as failed so that Close drops it rather than pooling it.
  void MarkBroken();

  // Whether a statement of this borrow lost its server (gone, cut, failed
  // over): a write it was part of may or may not have been kept.
  bool lost() const { return lost_; }
  // Replaces a lost session with a new one from the same string, asking for
  // up to `patience` in all: with several servers named, the new session
  // reaches whichever now takes writes (a standby promoted meanwhile).
  // ConnectError when none answered in time, the connection then closed;
  // db::WouldWait on a thread that must not wait.
  void ReopenLost(std::chrono::milliseconds patience);

 private:
  friend class Recordset;
  friend class WriteTransaction;
  friend class QueryRun;
  // Translates, binds and runs `sql` on the session's kept statement.
  // `counted`: the statement counts in StatementsRunOnThisThread (a
  // transaction's own BEGIN and COMMIT do not).
  StatementLease Start(std::string_view sql, const Params& params, bool counted = true);
  // Drops a session found lost and takes a new one in its place.
  void ReplaceLostSession();

  std::shared_ptr<SessionPool> pool_;
  std::unique_ptr<PooledSession> session_;
  std::vector<QueryRun*> runs_;  // runs not yet ended, ended by Close
  Engine engine_ = Engine::kSqlite;
  bool broken_ = false;
  bool lost_ = false;
  bool in_transaction_ = false;
  bool first_statement_ = false;  // the session came from the pool and has run nothing yet
};

// A write transaction, for what must be atomic: a new number read and its row
// written, two rows that belong together. It takes the write lock at once
// (SQLite: BEGIN IMMEDIATE; PostgreSQL: the named tables locked in SHARE ROW
// EXCLUSIVE mode), so two such transactions on the same tables run one after
// the other instead of colliding. Commit makes the changes durable; leaving
// the scope without Commit rolls them back.
class WriteTransaction {
 public:
  WriteTransaction(Connection& connection, std::span<const std::string_view> tables);
  WriteTransaction(Connection& connection, std::initializer_list<std::string_view> tables)
      : WriteTransaction(connection, std::span<const std::string_view>(tables.begin(), tables.size())) {}
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void Commit();

 private:
  Connection& connection_;
  std::unique_lock<std::mutex> writer_;  // SQLite: held from BEGIN to COMMIT or ROLLBACK
  bool done_ = false;
};

}  // namespace corvalo::db

// Query hands out recordsets: a caller of it needs the whole class.
#include "db/recordset.h"

#endif  // CORVALO_DB_CONNECTION_H_
