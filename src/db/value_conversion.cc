#include "db/value_conversion.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <cctype>
#include <cstring>
#include <limits>

#include "automation/ascii.h"
#include "automation/error.h"
#include "db/db_error.h"

namespace corvalo::db {

using namespace sqlite_api;  // SOCI wraps the SQLite API in it
using automation::DateTime;
using automation::Variant;
using automation::VariantType;

namespace {

std::tm ToTm(DateTime date) {
  std::tm tm{};
  tm.tm_year = date.year() - 1900;
  tm.tm_mon = date.month() - 1;
  tm.tm_mday = date.day();
  tm.tm_hour = date.hour();
  tm.tm_min = date.minute();
  tm.tm_sec = date.second();
  tm.tm_isdst = -1;
  return tm;
}

Variant FromTm(const std::tm& tm) {
  auto date = DateTime::FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (!date) throw DbError("the database returned a date out of range");
  return Variant(*date);
}

bool Contains(const std::string& upper, const char* part) { return upper.find(part) != std::string::npos; }

// "YYYY-MM-DD HH:MM:SS" exactly, the form dates are stored in.
bool IsCanonicalDate(std::string_view text) {
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  const int bytes = sqlite3_column_bytes(statement, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)};
}

Variant TextOrDate(std::string_view text) {
  if (IsCanonicalDate(text)) {
    if (auto date = DateTime::Parse(text)) return Variant(*date);
  }
  return Variant(text);
}

}  // namespace

ParameterBinder::ParameterBinder(const Params& params) {
  slots_.resize(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    const Variant& value = params[i];
    Slot& slot = slots_[i];
    slot.indicator = soci::i_ok;
    switch (value.type()) {
      case VariantType::kEmpty:
      case VariantType::kNull:
        slot.kind = Kind::kNull;
        slot.indicator = soci::i_null;
        break;
      case VariantType::kBool:
        slot.kind = Kind::kInteger;
        slot.integer = value.ToBool() ? 1 : 0;
        break;
      case VariantType::kInt16:
      case VariantType::kInt32:
        slot.kind = Kind::kInteger;
        slot.integer = value.ToInt32();
        break;
      case VariantType::kDouble:
        slot.kind = Kind::kDouble;
        slot.number = value.ToDouble();
        break;
      case VariantType::kText:
        slot.kind = Kind::kText;
        slot.text = value.ToText();
        break;
      case VariantType::kDate:
        slot.kind = Kind::kDate;
        slot.date = ToTm(value.ToDate());
        break;
      case VariantType::kObject:
        automation::RaiseRuntime(automation::kTypeMismatch, "Corvalo Data Access",
                                 "an object cannot be a statement parameter");
    }
  }
}

void ParameterBinder::BindTo(soci::statement& statement) {
  for (Slot& slot : slots_) {
    switch (slot.kind) {
      case Kind::kNull:
      case Kind::kText:
        statement.exchange(soci::use(slot.text, slot.indicator));
        break;
      case Kind::kInteger:
        statement.exchange(soci::use(slot.integer, slot.indicator));
        break;
      case Kind::kDouble:
        statement.exchange(soci::use(slot.number, slot.indicator));
        break;
      case Kind::kDate:
        statement.exchange(soci::use(slot.date, slot.indicator));
        break;
    }
  }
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
  const int storage = sqlite3_column_type(statement, column);
  if (storage == SQLITE_NULL) return Variant::Null();
  switch (kind) {
    case SqliteColumnKind::kText:
      return Variant(ColumnText(statement, column));
    case SqliteColumnKind::kDate:
      if (storage == SQLITE_TEXT) {
        std::string_view text = ColumnText(statement, column);
        if (auto date = DateTime::Parse(text)) return Variant(*date);
        return Variant(text);
      }
      break;
    case SqliteColumnKind::kDouble:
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
      return kind == SqliteColumnKind::kByValue ? TextOrDate(ColumnText(statement, column))
                                                : Variant(ColumnText(statement, column));
  }
}

Variant ReadRowValue(const soci::row& row, size_t index) {
  if (row.get_indicator(index) == soci::i_null) return Variant::Null();
  switch (row.get_properties(index).get_data_type()) {
    case soci::dt_string:
    case soci::dt_xml:
      return Variant(row.get<std::string>(index));
    case soci::dt_date:
      return FromTm(row.get<std::tm>(index));
    case soci::dt_double:
      return Variant(row.get<double>(index));
    case soci::dt_integer:
      return Variant(int32_t{row.get<int>(index)});
    case soci::dt_long_long:
      return Variant(static_cast<int64_t>(row.get<long long>(index)));
    case soci::dt_unsigned_long_long: {
      const unsigned long long value = row.get<unsigned long long>(index);
      if (value > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
        return Variant(static_cast<double>(value));
      }
      return Variant(static_cast<int64_t>(value));
    }
    case soci::dt_blob:
      break;
  }
  throw DbError("column " + row.get_properties(index).get_name() + " holds a kind of value this layer does not read");
}

}  // namespace corvalo::db
