// QueryRun: one statement running on a session, its parameters bound and
// its rows read one at a time as normalised Variants.
//
// Statements are prepared as one-time queries: the chat's statements carry
// their numbers in the text, so a server-side prepared statement would
// rarely be used twice and would cost PostgreSQL an extra round trip.
#ifndef CORVALO_DB_QUERY_RUN_H_
#define CORVALO_DB_QUERY_RUN_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <soci/soci.h>

#include "automation/variant.h"
#include "db/connection.h"
#include "db/value_conversion.h"

namespace corvalo::db {

class QueryRun {
 public:
  // Translates `sql` from the chat's dialect, binds `params` and runs it.
  // With `with_rows` the statement's first row is fetched at once. Throws
  // soci::soci_error from the engine and DbError when the number of
  // parameters does not match the placeholders.
  QueryRun(soci::session& session, Engine engine, std::string_view sql, const Params& params, bool with_rows);
  QueryRun(const QueryRun&) = delete;
  QueryRun& operator=(const QueryRun&) = delete;

  long long affected_rows() { return statement_.get_affected_rows(); }

  size_t column_count() const { return names_.size(); }
  const std::vector<std::string>& column_names() const { return names_; }

  // Reads the next row into values[0 .. column_count()); false, with
  // `values` untouched, when there is none.
  bool Next(automation::Variant* values);

 private:
  void Describe();

  Engine engine_;
  ParameterBinder binder_;  // before statement_: it outlives the statement's use of it
  soci::row row_;
  soci::statement statement_;
  bool pending_ = false;  // the first row is fetched but not yet read
  sqlite_api::sqlite3_stmt* sqlite_ = nullptr;
  std::vector<SqliteColumnKind> sqlite_kinds_;
  std::vector<std::string> names_;
};

// Runs a statement that returns no rows; the number of rows it changed.
long long ExecuteStatement(soci::session& session, Engine engine, std::string_view sql, const Params& params = {});

// Runs `action`; an engine failure leaves as a DbError carrying the engine's
// message, and a session whose server has gone is marked broken.
template <typename Action>
auto Guarded(Connection& connection, Action&& action) -> decltype(action());

[[noreturn]] void RaiseEngineFailure(Connection& connection, const soci::soci_error& error);

template <typename Action>
auto Guarded(Connection& connection, Action&& action) -> decltype(action()) {
  try {
    return action();
  } catch (const soci::soci_error& error) {
    RaiseEngineFailure(connection, error);
  }
}

}  // namespace corvalo::db

#endif  // CORVALO_DB_QUERY_RUN_H_
