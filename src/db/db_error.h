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

}  // namespace corvalo::db

#endif  // CORVALO_DB_DB_ERROR_H_
