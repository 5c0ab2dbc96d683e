// NativeStatement: one statement prepared on an engine's own interface, run
// again and again with new parameters without being prepared again.
//
// A statement belongs to one session and is used by one caller at a time:
// Run binds the parameters and executes it, Next reads its rows, Finish
// ends the run (rows dropped, the read snapshot released, the parameters
// unbound) so it may run again. Failures are EngineFailure.
//
// Each engine has one implementation (sqlite_statement.h,
// postgresql_statement.h). Both read values into the same Variants as the
// rest of this layer (db/value_conversion.h): integers Int32 (Double beyond
// 32 bits), texts Text, dates Date, NULL Null.
#ifndef CORVALO_DB_NATIVE_STATEMENT_H_
#define CORVALO_DB_NATIVE_STATEMENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "automation/variant.h"
#include "db/connection.h"

namespace corvalo::db {

class NativeStatement {
 public:
  virtual ~NativeStatement() = default;

  // Binds `params` in order (their number already checked against the
  // placeholders) and executes; the first row, if any, is ready for Next.
  virtual void Run(const Params& params) = 0;

  // The result's column names as of the last Run.
  virtual const std::vector<std::string>& column_names() const = 0;

  // Reads the next row into values[0 .. column_names().size()); false, with
  // `values` untouched, when there is none.
  virtual bool Next(automation::Variant* values) = 0;

  // The rows the last Run changed, as the engine counts them.
  virtual long long affected_rows() = 0;

  virtual void Finish() noexcept = 0;

  // The session's server has forgotten this statement (or is gone): the
  // destructor must not ask it to forget the statement again.
  virtual void Abandon() noexcept {}
};

// Called by each implementation once per statement text it hands to the
// engine to parse; the count is the thread's StatementsPreparedOnThisThread.
void CountPrepare();

}  // namespace corvalo::db

#endif  // CORVALO_DB_NATIVE_STATEMENT_H_
