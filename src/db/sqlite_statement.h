// SqliteStatement: a statement prepared once on a SQLite connection
// (sqlite3_prepare_v3) and reset between runs.
//
// SQLite prepares a statement again by itself when the schema changed; the
// column description is then read again too, so a table that gained a
// column shows it to "SELECT *" on the next run.
#ifndef CORVALO_DB_SQLITE_STATEMENT_H_
#define CORVALO_DB_SQLITE_STATEMENT_H_

#include <string>
#include <vector>

#include "db/native_statement.h"
#include "db/value_conversion.h"

namespace sqlite_api {
struct sqlite3;
}

namespace corvalo::db {

class SqliteStatement final : public NativeStatement {
 public:
  // Prepares the first statement of `sql` on `connection`, which must outlive
  // it. `kept`: the statement will run many times (the engine keeps it in
  // memory it does not reclaim). EngineFailure when the engine refuses it.
  SqliteStatement(sqlite_api::sqlite3* connection, const std::string& sql, bool kept);
  ~SqliteStatement() override;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void Run(const Params& params) override;
  const std::vector<std::string>& column_names() const override { return names_; }
  bool Next(automation::Variant* values) override;
  long long affected_rows() override;
  void Finish() noexcept override;

 private:
  [[noreturn]] void Fail();
  void Describe();

  sqlite_api::sqlite3* connection_;
  sqlite_api::sqlite3_stmt* statement_ = nullptr;  // null for a text with no statement in it
  std::vector<std::string> names_;
  std::vector<SqliteColumnKind> kinds_;
  int described_at_ = -1;  // the engine's count of re-preparations when the columns were read
  bool pending_ = false;   // the first row is stepped to but not yet read
  bool done_ = true;
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_SQLITE_STATEMENT_H_
