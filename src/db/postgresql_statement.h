// PostgresqlStatement: a statement on a PostgreSQL session through libpq.
//
// With a name it is prepared on the server once (PQprepare) and each run
// sends only its parameters (PQexecPrepared); without one each run sends the
// text (PQexecParams, or PQexec when it has no parameters). Parameters go
// as text, their types inferred by the server as for any untyped value.
// The result's rows arrive whole with the run.
//
// A table whose shape changed makes the server refuse a prepared statement
// whose result would change ("cached plan must not change result type"):
// that failure is marked stale, so the statement is prepared anew.
#ifndef CORVALO_DB_POSTGRESQL_STATEMENT_H_
#define CORVALO_DB_POSTGRESQL_STATEMENT_H_

#include <string>
#include <vector>

#include "db/engine_failure.h"
#include "db/native_statement.h"

struct pg_conn;
struct pg_result;

namespace corvalo::db {

class PostgresqlStatement final : public NativeStatement {
 public:
  // EngineFailure when the server refuses to prepare it. `connection` must
  // outlive the statement.
  PostgresqlStatement(pg_conn* connection, std::string sql, std::string name);
  // Asks the server to forget a named statement, unless abandoned.
  ~PostgresqlStatement() override;
  PostgresqlStatement(const PostgresqlStatement&) = delete;
  PostgresqlStatement& operator=(const PostgresqlStatement&) = delete;

  void Run(const Params& params) override;
  const std::vector<std::string>& column_names() const override { return names_; }
  bool Next(automation::Variant* values) override;
  long long affected_rows() override;
  void Finish() noexcept override;
  void Abandon() noexcept override { name_.clear(); }

  // How a column's text is read, from its type's number.
  enum class Kind { kText, kDate, kDouble, kInteger, kBigInteger };
  static Kind KindOfType(unsigned int type_oid);

 private:
  void Describe();

  pg_conn* connection_;
  std::string sql_;
  std::string name_;  // empty: not prepared on the server
  pg_result* result_ = nullptr;
  int rows_ = 0;
  int next_row_ = 0;
  std::vector<std::string> names_;
  std::vector<unsigned int> types_;
  std::vector<Kind> kinds_;
  std::vector<std::string> texts_;  // the parameters' text for the current run
  std::vector<const char*> values_;
};

// The engine's failure for `result` (may be null) on `connection`, as thrown
// by the statements; the message trimmed of its line end.
EngineFailure PostgresqlFailure(pg_conn* connection, const pg_result* result);

// Clears the result of a command that returns no rows (a PREPARE, a BEGIN);
// throws PostgresqlFailure for it, once cleared, unless the command
// succeeded. `result` may be null (the connection failed).
void ClearCommandResult(pg_conn* connection, pg_result* result);

}  // namespace corvalo::db

#endif  // CORVALO_DB_POSTGRESQL_STATEMENT_H_
