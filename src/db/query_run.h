// QueryRun: one statement running on a borrowed session, its rows read one
// at a time as normalised Variants.
//
// Made by Connection::Run. The statement is the session's prepared one for
// its text (db/statement_cache.h), held by this run until it ends; it then
// goes back, finished, for the next run of the same text. Closing the
// connection ends its runs first: a run left over reads no more rows.
#ifndef CORVALO_DB_QUERY_RUN_H_
#define CORVALO_DB_QUERY_RUN_H_

#include <memory>
#include <string>
#include <vector>

#include <soci/soci.h>

#include "automation/variant.h"
#include "db/connection.h"
#include "db/statement_cache.h"

namespace corvalo::db {

class QueryRun {
 public:
  QueryRun(Connection& owner, StatementLease lease);
  ~QueryRun();
  QueryRun(const QueryRun&) = delete;
  QueryRun& operator=(const QueryRun&) = delete;

  long long affected_rows();

  size_t column_count() const { return names_->size(); }
  const std::vector<std::string>& column_names() const { return *names_; }

  // Reads the next row into values[0 .. column_count()); false, with
  // `values` untouched, when there is none. DbError from the engine, or
  // when the connection was closed under the run.
  bool Next(automation::Variant* values);

 private:
  friend class Connection;
  void Detach() noexcept;  // the connection closes: the statement goes back now

  Connection* owner_;
  StatementLease lease_;
  const std::vector<std::string>* names_;
  static const std::vector<std::string> kNoNames;
};

// Runs `action`; a failure of SOCI leaves as a DbError carrying the engine's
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
