#include "db/pooled_session.h"

#include <libpq-fe.h>

#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "db/engine_failure.h"
#include "db/postgresql_statement.h"
#include "db/sqlite_statement.h"

namespace corvalo::db {

PooledSession::PooledSession(std::unique_ptr<soci::session> session, Engine engine)
    : session_(std::move(session)),
      engine_(engine),
      statements_([this](const std::string& sql, bool kept) { return Prepare(sql, kept); },
                  engine == Engine::kPostgresql ? StatementCache::Forgetter([this] {
                    if (PQstatus(postgresql_) == CONNECTION_OK) PQclear(PQexec(postgresql_, "DEALLOCATE ALL"));
                  })
                                                : StatementCache::Forgetter()) {
  // The backends' type information is not exported, so no dynamic_cast:
  // each pool makes its sessions with its engine's factory.
  if (engine_ == Engine::kSqlite) {
    sqlite_ = static_cast<soci::sqlite3_session_backend*>(session_->get_backend())->conn_;
  } else {
    postgresql_ = static_cast<soci::postgresql_session_backend*>(session_->get_backend())->conn_;
  }
}

PooledSession::~PooledSession() {
  // Statements go before the connection closes, which forgets them on the
  // server by itself.
  statements_.Abandon();
}

std::unique_ptr<NativeStatement> PooledSession::Prepare(const std::string& sql, bool kept) {
  if (engine_ == Engine::kSqlite) return std::make_unique<SqliteStatement>(sqlite_, sql, kept);
  std::string name;
  if (kept) name = "corvalo_" + std::to_string(++names_made_);
  return std::make_unique<PostgresqlStatement>(postgresql_, sql, std::move(name));
}

bool PooledSession::Alive() const {
  if (engine_ == Engine::kSqlite) return true;
  return PQstatus(postgresql_) == CONNECTION_OK;
}

bool PooledSession::StillConnected() {
  if (engine_ == Engine::kSqlite) return true;
  // libpq reads without blocking. The server's farewell message comes before
  // the end of its stream, so a second read meets the end.
  return PQconsumeInput(postgresql_) != 0 && PQconsumeInput(postgresql_) != 0 && PQstatus(postgresql_) == CONNECTION_OK;
}

bool PooledSession::InTransaction() const {
  if (engine_ == Engine::kSqlite) return sqlite_api::sqlite3_get_autocommit(sqlite_) == 0;
  return PQtransactionStatus(postgresql_) != PQTRANS_IDLE;
}

void PooledSession::RunSimple(const char* sql) {
  if (engine_ == Engine::kSqlite) {
    char* error = nullptr;
    if (sqlite_api::sqlite3_exec(sqlite_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error != nullptr ? error : sqlite_api::sqlite3_errmsg(sqlite_);
      sqlite_api::sqlite3_free(error);
      throw EngineFailure(std::move(message), {});
    }
    return;
  }
  ClearCommandResult(postgresql_, PQexec(postgresql_, sql));
}

}  // namespace corvalo::db
