/*
 * Binds positional parameters to one prepared statement and reads its rows back as Variants. Run
 * rewinds the statement, binds, and takes the first step itself, so a statement without rows does
 * its work there and its errors surface there; the row that step may find waits until Next reads
 * it. Two flags carry this position from Run to Next: one for a row stepped to but unread, one for
 * the end. Finish rewinds and unbinds, and Run starts with it, so a run sees no values of the one
 * before.
 */
#include "db/sqlite_statement.h"

#include <soci/sqlite3/soci-sqlite3.h>

#include <cstdio>

#include "automation/date_time.h"
#include "automation/error.h"
#include "db/engine_failure.h"

namespace corvalo::db {

using namespace sqlite_api;  // SOCI wraps the SQLite API in it
using automation::Variant;
using automation::VariantType;

SqliteStatement::SqliteStatement(sqlite3* connection, const std::string& sql, bool kept) : connection_(connection) {
  CountPrepare();
  const char* tail = nullptr;
  const int result = sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()),
                                        kept ? SQLITE_PREPARE_PERSISTENT : 0, &statement_, &tail);
  if (result != SQLITE_OK) Fail();
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

// The message is copied before the reset, because the engine may overwrite its text on the next
// call. Marking the run done makes a later Next return false instead of stepping a failed
// statement.
void SqliteStatement::Fail() {
  std::string message = sqlite3_errmsg(connection_);
  if (statement_ != nullptr) sqlite3_reset(statement_);
  pending_ = false;
  done_ = true;
  throw EngineFailure(std::move(message), {});
}

void SqliteStatement::Run(const Params& params) {
  Finish();
  // A text holding only blanks or comments prepares to no statement. Running it does nothing, and
  // Next then returns false.
  if (statement_ == nullptr) return;
  int result = SQLITE_OK;
  for (size_t i = 0; i < params.size() && result == SQLITE_OK; ++i) {
    const int at = static_cast<int>(i) + 1;
    const Variant& value = params[i];
    switch (value.type()) {
      case VariantType::kEmpty:
      case VariantType::kNull:
        result = sqlite3_bind_null(statement_, at);
        break;
      case VariantType::kBool:
        result = sqlite3_bind_int(statement_, at, value.ToBool() ? 1 : 0);
        break;
      case VariantType::kInt16:
      case VariantType::kInt32:
        result = sqlite3_bind_int(statement_, at, value.ToInt32());
        break;
      case VariantType::kDouble:
        result = sqlite3_bind_double(statement_, at, value.ToDouble());
        break;
      case VariantType::kText: {
        const std::string& text = *value.AsText();
        // SQLITE_TRANSIENT makes the engine copy the bytes during the call. The date case below
        // depends on it: its string is gone before the step.
        result = sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
      case VariantType::kDate: {
        const std::string text = StoredDateText(value.ToDate());
        result = sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
      case VariantType::kObject:
        automation::RaiseRuntime(automation::kTypeMismatch, "Corvalo Data Access",
                                 "an object cannot be a statement parameter");
    }
  }
  // A parameter without a placeholder ends here with a range error. A placeholder without a
  // parameter reads as NULL, since Finish cleared the bindings.
  if (result != SQLITE_OK) Fail();
  done_ = false;
  result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) {
    pending_ = true;
  } else if (result == SQLITE_DONE) {
    done_ = true;
  } else {
    Fail();
  }
  // Asked after the step, because the step is what prepares the statement again after a schema
  // change. The first run compares 0 with -1 and so describes the columns; a later change of the
  // count from 0 to 1 describes them again.
  const int reprepared = sqlite3_stmt_status(statement_, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (reprepared != described_at_) {
    Describe();
    described_at_ = reprepared;
  }
}

void SqliteStatement::Describe() {
  const int count = sqlite3_column_count(statement_);
  names_.resize(static_cast<size_t>(count));
  kinds_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    names_[static_cast<size_t>(i)] = sqlite3_column_name(statement_, i);
    kinds_[static_cast<size_t>(i)] = ClassifySqliteDeclaredType(sqlite3_column_decltype(statement_, i));
  }
}

bool SqliteStatement::Next(Variant* values) {
  if (!pending_) {
    // The end must be remembered: stepping a finished statement again would start it over. A
    // statement without columns has nothing to read either.
    if (done_ || names_.empty()) return false;
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    if (result != SQLITE_ROW) Fail();
  }
  pending_ = false;
  for (size_t i = 0; i < names_.size(); ++i) {
    values[i] = ReadSqliteValue(statement_, static_cast<int>(i), kinds_[i]);
  }
  return true;
}

// The engine counts per connection, for its latest INSERT, UPDATE or DELETE, so read this before
// another statement writes on the same connection.
long long SqliteStatement::affected_rows() { return sqlite3_changes(connection_); }

void SqliteStatement::Finish() noexcept {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  pending_ = false;
  done_ = true;
}

}  // namespace corvalo::db
