// Variants into statement parameters, and engine values back into Variants.
//
// Parameters bind by kind:
//   Empty, Null     NULL (an unassigned value stores nothing)
//   Bool            the integer 1 or 0 (as the engines store flags, not -1)
//   Int16, Int32    int
//   Double          double
//   Text            text
//   Date            the text "YYYY-MM-DD HH:MM:SS" on both engines, so a
//                   SQLite column holds that text and sorts by it
//   Object          a type mismatch
//
// Values read back are the same whichever engine answered: integers Int32
// (Double beyond 32 bits), floating numbers Double, texts Text, dates and
// times Date, NULL Null. SQLite types by declaration only loosely, so its columns are classed here from the declared
// type (INT: integer; DATE or TIME: date; CHAR, CLOB or TEXT: text; REAL, FLOA, DOUB, NUM, DEC: double) and, for
// expression columns such as MAX(ID) that have none, from the value's own storage class, a text in the exact form
// "YYYY-MM-DD HH:MM:SS" counting as a date.
#ifndef CORVALO_DB_VALUE_CONVERSION_H_
#define CORVALO_DB_VALUE_CONVERSION_H_

#include <string>

#include "automation/variant.h"
#include "db/connection.h"

namespace sqlite_api {
struct sqlite3_stmt;
}

namespace corvalo::db {

// A date as both engines store it: "YYYY-MM-DD HH:MM:SS".
std::string StoredDateText(automation::DateTime date);

// The value as it reads back once stored: Int16 and Bool become Int32,
// Empty becomes Null; the rest stay as they are.
automation::Variant StoredForm(const automation::Variant& value);

// How a SQLite column's values are read, from its declared type.
enum class SqliteColumnKind { kInteger, kDate, kText, kDouble, kByValue };
SqliteColumnKind ClassifySqliteDeclaredType(const char* declared_type);

// The value of column `column` of the row `statement` stands on.
automation::Variant ReadSqliteValue(sqlite_api::sqlite3_stmt* statement, int column, SqliteColumnKind kind);

}  // namespace corvalo::db

#endif  // CORVALO_DB_VALUE_CONVERSION_H_
