/*
 * Converts between Variants and what SQLite stores. A column's declared type is first classed into
 * a kind; each value is then read by that kind and, where the kind does not settle it, by the
 * storage class of the value itself. SQLite lets a column hold values of another type than
 * declared, which is why both are needed. Dates are written as text in one fixed form, and that
 * same form is what marks a text as a date in a column without a usable type.
 */
#include "db/value_conversion.h"

#include <soci/sqlite3/soci-sqlite3.h>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "automation/ascii.h"
#include "automation/error.h"
#include "db/db_error.h"

namespace corvalo::db {

using namespace sqlite_api;  // SOCI wraps the SQLite API in it
using automation::DateTime;
using automation::Variant;
using automation::VariantType;

namespace {

bool Contains(const std::string& upper, const char* part) { return upper.find(part) != std::string::npos; }

// "YYYY-MM-DD HH:MM:SS" exactly, the form dates are stored in.
bool IsCanonicalDate(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    // A 'd' in the shape stands for one digit, and other characters must match themselves.
    // "2024-1-05 10:00:00" already fails on its length.
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  // The text is asked for before its length, because this call may convert the value and the
  // length must be that of the converted form. The view points into the statement's memory and
  // lasts only until the next step, reset or conversion of the column.
  const unsigned char* text = sqlite3_column_text(statement, column);
  const int bytes = sqlite3_column_bytes(statement, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)};
}

Variant TextOrDate(std::string_view text) {
  if (IsCanonicalDate(text)) {
    // A text of the right shape that Parse refuses stays a text.
    if (auto date = DateTime::Parse(text)) return Variant(*date);
  }
  return Variant(text);
}

}  // namespace

std::string StoredDateText(DateTime date) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", date.year(), date.month(), date.day(), date.hour(),
                date.minute(), date.second());
  return text;
}

Variant StoredForm(const Variant& value) {
  switch (value.type()) {
    case VariantType::kEmpty:
      return Variant::Null();
    case VariantType::kBool:
      return Variant(int32_t{value.ToBool() ? 1 : 0});
    case VariantType::kInt16:
      return Variant(value.ToInt32());
    default:
      return value;
  }
}

// The first match wins, so the order of the tests matters: "POINT" contains INT and is an integer,
// "DATETIME" is a date, "VARCHAR(20)" a text. A type that matches nothing, such as "BLOB", is read
// by value, as is an expression column, which has no declared type.
SqliteColumnKind ClassifySqliteDeclaredType(const char* declared_type) {
  if (declared_type == nullptr || *declared_type == '\0') return SqliteColumnKind::kByValue;
  const std::string upper = automation::UpperCase(declared_type);
  // The order of SQLite's own affinity rules, with dates before text.
  if (Contains(upper, "INT")) return SqliteColumnKind::kInteger;
  if (Contains(upper, "DATE") || Contains(upper, "TIME")) return SqliteColumnKind::kDate;
  if (Contains(upper, "CHAR") || Contains(upper, "CLOB") || Contains(upper, "TEXT")) {
    return SqliteColumnKind::kText;
  }
  if (Contains(upper, "REAL") || Contains(upper, "FLOA") || Contains(upper, "DOUB") || Contains(upper, "NUM") ||
      Contains(upper, "DEC")) {
    return SqliteColumnKind::kDouble;
  }
  return SqliteColumnKind::kByValue;
}

Variant ReadSqliteValue(sqlite3_stmt* statement, int column, SqliteColumnKind kind) {
  // The storage class is asked for before the value is read, since it is no longer defined after a
  // conversion.
  const int storage = sqlite3_column_type(statement, column);
  if (storage == SQLITE_NULL) return Variant::Null();
  switch (kind) {
    case SqliteColumnKind::kText:
      return Variant(ColumnText(statement, column));
    case SqliteColumnKind::kDate:
      if (storage == SQLITE_TEXT) {
        std::string_view text = ColumnText(statement, column);
        // Any text Parse accepts counts here, not just the exact stored form; other text is
        // returned unchanged. A number in a date column leaves the switch and is read as a number.
        if (auto date = DateTime::Parse(text)) return Variant(*date);
        return Variant(text);
      }
      break;
    case SqliteColumnKind::kDouble:
      // SQLite may store 3.0 in a NUMERIC column as the integer 3. Reading both classes as double
      // keeps the column's type the same from row to row.
      if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) {
        return Variant(sqlite3_column_double(statement, column));
      }
      break;
    case SqliteColumnKind::kInteger:
    case SqliteColumnKind::kByValue:
      break;
  }
  switch (storage) {
    case SQLITE_INTEGER:
      return Variant(static_cast<int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return Variant(sqlite3_column_double(statement, column));
    default:
      // Texts and blobs arrive here. Only a column read by value has its text tested for a date;
      // in an integer or double column, text that looks like a date stays text.
      return kind == SqliteColumnKind::kByValue ? TextOrDate(ColumnText(statement, column))
                                                : Variant(ColumnText(statement, column));
  }
}

}  // namespace corvalo::db
