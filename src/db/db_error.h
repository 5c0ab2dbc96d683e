// The failure of a data-access operation.
//
// DbError carries the engine's message. It is an AutomationError (number
// 0x80004005, source "Corvalo Data Access") so that a failure nobody traps
// reaches the page like any other error; the store layer turns the failures
// of opening and closing into its numbered errors.
#ifndef CORVALO_DB_DB_ERROR_H_
#define CORVALO_DB_DB_ERROR_H_

#include <string>

#include "automation/error.h"

namespace corvalo::db {

inline constexpr int32_t kDbErrorNumber = static_cast<int32_t>(0x80004005u);

class DbError : public automation::AutomationError {
 public:
  explicit DbError(std::string message, bool retryable = false)
      : AutomationError(kDbErrorNumber, "Corvalo Data Access", std::move(message)), retryable_(retryable) {}

  // The engine gave up on the transaction for a reason another attempt may
  // not meet (a deadlock, a serialization failure); nothing of it was kept.
  bool retryable() const { return retryable_; }

 private:
  bool retryable_;
};

// A database that could not be opened: an unknown engine, a file or server
// that cannot be reached, a login refused. cause() is a few words that hold
// no value of the connection string but a SQLite file's folder
// ("connection refused", "cannot open file: the folder /srv/chat does not
// exist"; db/connect_cause.h); the text adds the engine's own message with
// the string's values taken out.
class ConnectError : public DbError {
 public:
  ConnectError(std::string cause, std::string detail, bool lasting = false)
      : DbError(cause + (detail.empty() ? "" : " (" + detail + ")")), cause_(std::move(cause)), lasting_(lasting) {}

  const std::string& cause() const { return cause_; }
  // The string itself is at fault (an unknown engine, no file named, a
  // malformed option): asking again cannot succeed.
  bool lasting() const { return lasting_; }

 private:
  std::string cause_;
  bool lasting_;
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_DB_ERROR_H_
