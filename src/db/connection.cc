#include "db/connection.h"

#include <soci/soci.h>

#include "db/db_error.h"
#include "db/dialect.h"
#include "db/query_run.h"
#include "db/recordset.h"
#include "db/session_pool.h"

namespace corvalo::db {

Connection::Connection() = default;

Connection::~Connection() { Close(); }

void Connection::Open(std::string_view connect_string) {
  if (IsOpen()) throw DbError("the connection is already open");
  std::shared_ptr<SessionPool> pool = SessionPool::For(connect_string);
  session_ = pool->Acquire();
  pool_ = std::move(pool);
  engine_ = pool_->engine();
  broken_ = false;
  in_transaction_ = false;
}

bool Connection::IsOpen() const { return session_ != nullptr; }

long long Connection::Execute(std::string_view sql, const Params& params) {
  soci::session& open = session();
  return Guarded(*this, [&] { return ExecuteStatement(open, engine_, sql, params); });
}

std::unique_ptr<Recordset> Connection::Query(std::string_view sql, const Params& params) {
  auto recordset = std::make_unique<Recordset>();
  recordset->Open(*this, sql, CursorType::kForwardOnly, LockType::kReadOnly, params);
  return recordset;
}

void Connection::Close() {
  if (session_ == nullptr) return;
  std::shared_ptr<SessionPool> pool = std::move(pool_);
  pool->Release(std::move(session_), broken_);
  session_.reset();
  in_transaction_ = false;
  broken_ = false;
}

Engine Connection::engine() const { return engine_; }

soci::session& Connection::session() {
  if (session_ == nullptr) throw DbError("the connection is not open");
  return *session_;
}

void Connection::MarkBroken() { broken_ = true; }

WriteTransaction::WriteTransaction(Connection& connection, std::span<const std::string_view> tables)
    : connection_(connection) {
  soci::session& session = connection.session();
  if (connection.in_transaction_ || InTransaction(session, connection.engine())) {
    throw DbError("a transaction is already open on this connection");
  }
  for (std::string_view table : tables) {
    if (!IsPlainName(table)) throw DbError("a transaction locks tables by plain name only");
  }
  std::string lock;
  if (connection.engine() == Engine::kPostgresql && tables.size() > 0) {
    lock = "LOCK TABLE ";
    bool first = true;
    for (std::string_view table : tables) {
      if (!first) lock += ", ";
      lock += table;
      first = false;
    }
    lock += " IN SHARE ROW EXCLUSIVE MODE";
  }
  if (connection.engine() == Engine::kSqlite) writer_ = std::unique_lock(connection.pool_->writer_mutex());
  Guarded(connection, [&] {
    session << (connection.engine() == Engine::kSqlite ? "BEGIN IMMEDIATE" : "BEGIN");
    connection.in_transaction_ = true;
    try {
      if (!lock.empty()) session << lock;
    } catch (...) {
      // The destructor does not run for a constructor that throws.
      connection.in_transaction_ = false;
      try {
        session << "ROLLBACK";
      } catch (...) {
        connection.MarkBroken();
      }
      throw;
    }
  });
}

WriteTransaction::~WriteTransaction() {
  if (done_ || !connection_.in_transaction_ || !connection_.IsOpen()) return;
  try {
    connection_.session() << "ROLLBACK";
  } catch (...) {
    // A session that cannot roll back is not given to anyone else.
    connection_.MarkBroken();
  }
  connection_.in_transaction_ = false;
}

void WriteTransaction::Commit() {
  if (done_) throw DbError("the transaction is already committed");
  if (!connection_.in_transaction_) throw DbError("the transaction is no longer open");
  Guarded(connection_, [&] { connection_.session() << "COMMIT"; });
  connection_.in_transaction_ = false;
  done_ = true;
  if (writer_.owns_lock()) writer_.unlock();
}

}  // namespace corvalo::db
