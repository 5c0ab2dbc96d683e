/*
 * Wraps the opening and closing of connections and recordsets so that callers see numbered errors,
 * and holds small text helpers of the administration model. The two recordset openers share one
 * helper and differ in cursor, lock, error number and message. A caller opens the connection
 * first, opens recordsets on it, and gives both to CloseDatabase.
 */
#include "store/schema/database_routines.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "automation/error.h"
#include "automation/utf8.h"
#include "db/db_error.h"

namespace corvalo::store {
namespace {

constexpr const char* kConnectionSource = "Corvalo Connection";

std::unique_ptr<db::Recordset> OpenRecordset(db::Connection& connection, std::string_view sql, const db::Params& params,
                                             db::CursorType cursor, db::LockType lock, int error,
                                             std::string_view text) {
  try {
    auto recordset = std::make_unique<db::Recordset>();
    recordset->Open(connection, sql, cursor, lock, params);
    return recordset;
  } catch (const std::exception&) {
    std::string description(text);
    description += sql;
    automation::RaiseNumbered(error, kConnectionSource, description);
  }
}

}  // namespace

std::unique_ptr<db::Connection> OpenDatabase(std::string_view connect_string) {
  // Handlers are tried in order, so the one for ConnectError, which can add a cause, stands before
  // the general one, whose text ends after the colon.
  try {
    auto connection = std::make_unique<db::Connection>();
    connection->Open(connect_string);
    return connection;
  } catch (const db::ConnectError& e) {
    // The cause names no value of the string (db/db_error.h).
    automation::RaiseNumbered(1100, kConnectionSource, "Invalid connection string : " + e.cause());
  } catch (const std::exception&) {
    automation::RaiseNumbered(1100, kConnectionSource, "Invalid connection string : ");
  }
}

std::unique_ptr<db::Recordset> OpenReadRecordset(db::Connection& connection, std::string_view sql,
                                                 const db::Params& params) {
  return OpenRecordset(connection, sql, params, db::CursorType::kForwardOnly, db::LockType::kReadOnly, 1105,
                       "Corvalo is not able to retrieve data from the database (for reading only) : ");
}

std::unique_ptr<db::Recordset> OpenWriteRecordset(db::Connection& connection, std::string_view sql,
                                                  const db::Params& params) {
  return OpenRecordset(connection, sql, params, db::CursorType::kKeyset, db::LockType::kOptimistic, 1110,
                       "Corvalo is not able to retrieve data from the database (for writing data) : ");
}

void CloseDatabase(std::unique_ptr<db::Connection>& connection, std::unique_ptr<db::Recordset>& recordset) {
  try {
    // The recordset is closed while its connection is still open. Both pointers are reset after
    // the two Close calls, so if one throws the caller still owns both objects.
    if (recordset) recordset->Close();
    if (connection) connection->Close();
    recordset.reset();
    connection.reset();
  } catch (const std::exception&) {
    automation::RaiseNumbered(1115, kConnectionSource, "Corvalo is not able to close the connection");
  }
}

std::string StripQuotes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Both quotes are single bytes that do not occur inside a longer UTF-8 character, so going
    // byte by byte leaves other characters whole and the length unchanged.
    if (c == '\'' || c == '"') c = '-';
  }
  return out;
}

void RaiseRemoved(std::string_view object_name) {
  std::string source = "Corvalo ";
  source += object_name;
  std::string text = "The ";
  text += object_name;
  text += " object you are trying to access has been removed";
  automation::RaiseNumbered(1150, std::move(source), text);
}

std::string Shorten(std::string_view text, int16_t max_length) {
  if (static_cast<int64_t>(automation::Utf8Length(text)) <= max_length) return std::string(text);
  // Checked after the length, so a text that already fits is returned even when the maximum is
  // below 3.
  if (max_length < 3) {
    automation::RaiseRuntime(automation::kInvalidArgument, "Corvalo", "a text cannot be shortened below 3 characters");
  }
  // The three dots count towards the maximum: 12 characters with a maximum of 10 keep their first
  // 7.
  std::string out(automation::Utf8Prefix(text, static_cast<size_t>(max_length - 3)));
  out += "...";
  return out;
}

}  // namespace corvalo::store
