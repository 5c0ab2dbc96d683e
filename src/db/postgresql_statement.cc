/*
 * Sends statements to PostgreSQL through libpq and turns the text it answers with into Variants.
 * Run writes each parameter as text, executes, and keeps the whole result in result_; Describe
 * then picks a Kind per column from its type number, and Next converts one row per call by that
 * Kind. Next and affected_rows read result_, so they have something to give only between a Run and
 * the following Finish, which frees it. Server refusals become an EngineFailure whose facts come
 * from the SQLSTATE, the message and the connection's status.
 */
#include "db/postgresql_statement.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "automation/date_time.h"
#include "automation/error.h"
#include "db/value_conversion.h"

namespace corvalo::db {

using automation::DateTime;
using automation::Variant;
using automation::VariantType;

namespace {

std::string Trimmed(const char* text) {
  // The copy matters: libpq's text belongs to the result or the connection and does not outlive a
  // PQclear. A null text becomes an empty message.
  std::string message = text == nullptr ? std::string() : std::string(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

// The digits of a number field, or -1 when none start at `at`.
int ReadNumber(std::string_view text, size_t& at, size_t digits) {
  int value = 0;
  const size_t end = at + digits;
  // Checked before any digit is read, so the loop cannot run past the text. On success `at` stands
  // just after the field.
  if (end > text.size()) return -1;
  for (; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return -1;
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS[.fraction][zone]" or "HH:MM:SS...": a
// fraction of a second and a zone are not kept, as dates are whole seconds.
Variant ReadDate(std::string_view text) {
  size_t at = 0;
  // A time alone, such as "08:30:00", falls on 1899-12-30, day zero of OLE Automation dates; a
  // date alone is midnight.
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  const bool has_date = text.size() >= 10 && text[4] == '-';
  if (has_date) {
    year = ReadNumber(text, at, 4);
    ++at;
    month = ReadNumber(text, at, 2);
    ++at;
    day = ReadNumber(text, at, 2);
    if (at < text.size() && (text[at] == ' ' || text[at] == 'T')) ++at;
  }
  // For "2024-05-06 07:08:09.5+02" the date ends at 10 and the separator moves `at` to 11; 11 + 8
  // fits and text[13] is ':', so 07:08:09 is read and ".5+02" ignored. The length test comes
  // first, to keep text[at + 2] in bounds.
  if (at + 8 <= text.size() && text[at + 2] == ':') {
    hour = ReadNumber(text, at, 2);
    ++at;
    minute = ReadNumber(text, at, 2);
    ++at;
    second = ReadNumber(text, at, 2);
  }
  auto date = DateTime::FromCivil(year, month, day, hour, minute, second);
  if (!date) throw DbError("the database returned a date out of range");
  return Variant(*date);
}

template <typename Integer>
Integer ReadInteger(std::string_view text) {
  // A boolean column reads as 1 or 0.
  if (text == "t") return 1;
  if (text == "f") return 0;
  Integer value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops early, and "3000000000" overflows an int32_t;
  // both throw.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw DbError("the database returned a number this layer cannot read");
  }
  return value;
}

}  // namespace

EngineFailure PostgresqlFailure(pg_conn* connection, const pg_result* result) {
  EngineFailure::Facts facts;
  std::string message;
  std::string sqlstate;
  if (result != nullptr) {
    message = Trimmed(PQresultErrorMessage(result));
    if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) sqlstate = state;
  }
  // A null result, or one without a message, leaves only the connection's own error text to
  // report.
  if (message.empty()) message = Trimmed(PQerrorMessage(connection));
  if (message.empty()) message = "the database server did not answer";
  facts.lost_connection = PQstatus(connection) != CONNECTION_OK;
  // A prefix test on the SQLSTATE: "57P01", sent when an administrator ends the session, matches.
  facts.ended_by_server = sqlstate.rfind("57P", 0) == 0;
  facts.stale_statement =
      sqlstate == "0A000" && message.find("cached plan must not change result type") != std::string::npos;
  // 40P01 is a deadlock and 40001 a serialization failure, where the same work may succeed when
  // run again. A stale statement counts as retryable too.
  facts.retryable = sqlstate == "40P01" || sqlstate == "40001" || facts.stale_statement;
  return EngineFailure(std::move(message), facts);
}

void ClearCommandResult(pg_conn* connection, pg_result* result) {
  if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
    // Built before PQclear because it reads the result; thrown after, so the result is not leaked.
    EngineFailure failure = PostgresqlFailure(connection, result);
    PQclear(result);
    throw failure;
  }
  PQclear(result);
}

PostgresqlStatement::PostgresqlStatement(pg_conn* connection, std::string sql, std::string name)
    : connection_(connection), sql_(std::move(sql)) {
  CountPrepare();
  // Nothing is sent for an unnamed statement, so an error in its SQL appears at Run, not here.
  if (name.empty()) return;
  ClearCommandResult(connection_, PQprepare(connection_, name.c_str(), sql_.c_str(), 0, nullptr));
  name_ = std::move(name);
}

PostgresqlStatement::~PostgresqlStatement() {
  Finish();
  if (name_.empty() || PQstatus(connection_) != CONNECTION_OK) return;
  // Only a session that keeps running needs it gone; a failure here leaves
  // one unused name on the server, nothing more.
  const std::string forget = "DEALLOCATE " + name_;
  // The name stands unquoted in this SQL, where the server folds it to lower case, while PQprepare
  // took it verbatim; it must therefore be a plain lower-case identifier.
  PQclear(PQexec(connection_, forget.c_str()));
}

PostgresqlStatement::Kind PostgresqlStatement::KindOfType(unsigned int type_oid) {
  switch (type_oid) {
    case 702:   // abstime
    case 703:   // reltime
    case 1082:  // date
    case 1083:  // time
    case 1114:  // timestamp
    case 1184:  // timestamptz
    case 1266:  // timetz
      return Kind::kDate;
    case 700:   // float4
    case 701:   // float8
    // Read through a double, so a numeric with more digits than a double holds is rounded.
    case 1700:  // numeric
      return Kind::kDouble;
    case 16:  // bool
    case 21:  // int2
    case 23:  // int4
    case 26:  // oid
      return Kind::kInteger;
    case 20:  // int8
      return Kind::kBigInteger;
    default:
      return Kind::kText;
  }
}

void PostgresqlStatement::Run(const Params& params) {
  Finish();
  // Sized before any pointer is taken: values_ points into these strings, and a later resize could
  // move them.
  texts_.resize(params.size());
  values_.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Variant& value = params[i];
    std::string& text = texts_[i];
    // A null pointer is how libpq is told SQL NULL. Empty and Null both keep it, as `continue`
    // skips the assignment after the switch.
    values_[i] = nullptr;
    switch (value.type()) {
      case VariantType::kEmpty:
      case VariantType::kNull:
        continue;
      case VariantType::kBool:
        // The server accepts "1" and "0" for boolean and for integer parameters alike.
        text = value.ToBool() ? "1" : "0";
        break;
      case VariantType::kInt16:
      case VariantType::kInt32:
        text = std::to_string(value.ToInt32());
        break;
      case VariantType::kDouble: {
        char buffer[64];
        // 17 significant digits already bring a double back exactly, so 20 lose nothing: 0.1 goes
        // out as 0.10000000000000000555. The longest output is under 30 characters.
        std::snprintf(buffer, sizeof buffer, "%.20g", value.ToDouble());
        text = buffer;
        break;
      }
      case VariantType::kText:
        values_[i] = value.AsText()->c_str();
        continue;
      case VariantType::kDate:
        text = StoredDateText(value.ToDate());
        break;
      case VariantType::kObject:
        automation::RaiseRuntime(automation::kTypeMismatch, "Corvalo Data Access",
                                 "an object cannot be a statement parameter");
    }
    values_[i] = text.c_str();
  }
  const int count = static_cast<int>(params.size());
  if (!name_.empty()) {
    result_ = PQexecPrepared(connection_, name_.c_str(), count, values_.data(), nullptr, nullptr, 0);
  } else if (count == 0) {
    result_ = PQexec(connection_, sql_.c_str());
  } else {
    result_ = PQexecParams(connection_, sql_.c_str(), count, nullptr, values_.data(), nullptr, nullptr, 0);
  }
  const ExecStatusType status = result_ == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result_);
  // An empty query counts as success with no rows.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
    EngineFailure failure = PostgresqlFailure(connection_, result_);
    Finish();
    throw failure;
  }
  rows_ = status == PGRES_TUPLES_OK ? PQntuples(result_) : 0;
  next_row_ = 0;
  Describe();
}

void PostgresqlStatement::Describe() {
  const int count = PQnfields(result_);
  bool same = static_cast<size_t>(count) == types_.size();
  for (int i = 0; same && i < count; ++i) same = PQftype(result_, i) == types_[static_cast<size_t>(i)];
  // With the same column count and types as the previous run, the lists are kept rather than
  // rebuilt.
  if (same && !names_.empty()) return;
  names_.resize(static_cast<size_t>(count));
  types_.resize(static_cast<size_t>(count));
  kinds_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto column = static_cast<size_t>(i);
    names_[column] = PQfname(result_, i);
    types_[column] = PQftype(result_, i);
    kinds_[column] = KindOfType(types_[column]);
  }
}

bool PostgresqlStatement::Next(Variant* values) {
  if (result_ == nullptr || next_row_ >= rows_) return false;
  // Advanced before the conversion: if a value throws, the next call goes on with the following
  // row.
  const int row = next_row_++;
  for (size_t i = 0; i < names_.size(); ++i) {
    const int column = static_cast<int>(i);
    // Must come before the text is read, since PQgetvalue gives an empty string for NULL as well.
    if (PQgetisnull(result_, row, column) != 0) {
      values[i] = Variant::Null();
      continue;
    }
    const std::string_view text(PQgetvalue(result_, row, column),
                                static_cast<size_t>(PQgetlength(result_, row, column)));
    switch (kinds_[i]) {
      case Kind::kText:
        values[i] = Variant(text);
        break;
      case Kind::kDate:
        values[i] = ReadDate(text);
        break;
      case Kind::kDouble: {
        double number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc()) throw DbError("the database returned a number this layer cannot read");
        values[i] = Variant(number);
        break;
      }
      case Kind::kInteger:
        values[i] = Variant(ReadInteger<int32_t>(text));
        break;
      case Kind::kBigInteger:
        values[i] = Variant(ReadInteger<int64_t>(text));
        break;
    }
  }
  return true;
}

long long PostgresqlStatement::affected_rows() {
  if (result_ == nullptr) return 0;
  const char* count = PQcmdTuples(result_);
  long long value = 0;
  // PQcmdTuples gives an empty string for a command that has no count; nothing is parsed then and
  // the value stays 0.
  std::from_chars(count, count + std::strlen(count), value);
  return value;
}

// Can be called repeatedly, as result_ is nulled. The column lists stay, for the next Describe to
// compare with.
void PostgresqlStatement::Finish() noexcept {
  if (result_ != nullptr) PQclear(result_);
  result_ = nullptr;
  rows_ = 0;
  next_row_ = 0;
}

}  // namespace corvalo::db
