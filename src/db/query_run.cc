#include "db/query_run.h"

#include <soci/postgresql/soci-postgresql.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "db/db_error.h"
#include "db/dialect.h"

namespace corvalo::db {

using namespace sqlite_api;  // SOCI wraps the SQLite API in it
using automation::Variant;

namespace {

thread_local uint64_t statements_run = 0;

std::string CheckedText(std::string_view sql, Engine engine, const Params& params) {
  TranslatedStatement translated = TranslateStatement(sql, engine);
  if (translated.parameters != params.size()) {
    throw DbError("the statement has " + std::to_string(translated.parameters) + " parameter(s) but " +
                  std::to_string(params.size()) + " value(s) were given");
  }
  return std::move(translated.sql);
}

}  // namespace

uint64_t StatementsRunOnThisThread() { return statements_run; }

QueryRun::QueryRun(soci::session& session, Engine engine, std::string_view sql, const Params& params, bool with_rows)
    : engine_(engine), binder_(params), statement_(session) {
  const std::string text = CheckedText(sql, engine, params);
  ++statements_run;
  statement_.alloc();
  statement_.prepare(text, soci::details::st_one_time_query);
  binder_.BindTo(statement_);
  if (with_rows) statement_.exchange(soci::into(row_));
  statement_.define_and_bind();
  pending_ = statement_.execute(true);
  if (with_rows) Describe();
}

void QueryRun::Describe() {
  names_.resize(row_.size());
  for (size_t i = 0; i < row_.size(); ++i) names_[i] = row_.get_properties(i).get_name();
  if (engine_ != Engine::kSqlite) return;
  // The sqlite backend keeps its statement on the fetched row, so values are
  // read from it directly with their real storage class.
  // The backends' type information is not exported, so no dynamic_cast:
  // a session of the SQLite engine is always made by the sqlite3 factory.
  auto* backend = static_cast<soci::sqlite3_statement_backend*>(statement_.get_backend());
  sqlite_ = backend->stmt_;
  const int count = sqlite3_column_count(sqlite_);
  names_.resize(static_cast<size_t>(count));
  sqlite_kinds_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    names_[static_cast<size_t>(i)] = sqlite3_column_name(sqlite_, i);
    sqlite_kinds_[static_cast<size_t>(i)] = ClassifySqliteDeclaredType(sqlite3_column_decltype(sqlite_, i));
  }
}

bool QueryRun::Next(Variant* values) {
  if (!pending_) {
    if (names_.empty() || !statement_.fetch()) return false;
  }
  pending_ = false;
  if (sqlite_ != nullptr) {
    for (size_t i = 0; i < names_.size(); ++i) {
      values[i] = ReadSqliteValue(sqlite_, static_cast<int>(i), sqlite_kinds_[i]);
    }
  } else {
    for (size_t i = 0; i < names_.size(); ++i) values[i] = ReadRowValue(row_, i);
  }
  return true;
}

long long ExecuteStatement(soci::session& session, Engine engine, std::string_view sql, const Params& params) {
  QueryRun run(session, engine, sql, params, false);
  return run.affected_rows();
}

void RaiseEngineFailure(Connection& connection, const soci::soci_error& error) {
  if (!connection.session().is_connected()) connection.MarkBroken();
  std::string message = error.get_error_message();
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // A deadlock or a serialization failure ends the transaction; the writer may run it again.
  const auto* postgresql = dynamic_cast<const soci::postgresql_soci_error*>(&error);
  const bool retryable =
      postgresql != nullptr && (postgresql->sqlstate() == "40P01" || postgresql->sqlstate() == "40001");
  throw DbError(message, retryable);
}

}  // namespace corvalo::db
