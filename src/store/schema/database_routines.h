// The database routines of the administration model, and the numbered
// errors they raise in place of the data-access layer's failures.
//
//   1100 "Corvalo Connection"  the connection cannot be opened, with the cause
//                              in a few words ("connection refused",
//                              "authentication failed", "no such database",
//                              "cannot open file: the folder ... does not
//                              exist", "unknown engine mysql://"); the text
//                              never holds a value of the connection string
//   1105 "Corvalo Connection"  a read recordset cannot be opened (with the SQL)
//   1110 "Corvalo Connection"  a write recordset cannot be opened (with the SQL)
//   1115 "Corvalo Connection"  the connection cannot be closed
//   1150 "Corvalo " + object   an object of the administration model was removed
//
// Other descriptions never carry the database's own message.
#ifndef CORVALO_STORE_SCHEMA_DATABASE_ROUTINES_H_
#define CORVALO_STORE_SCHEMA_DATABASE_ROUTINES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/recordset.h"

namespace corvalo::store {

// An open connection; error 1100 on any failure.
std::unique_ptr<db::Connection> OpenDatabase(std::string_view connect_string);

// A forward-only, read-only recordset on `sql`: move forward only and do not
// rely on RecordCount. Error 1105 (with the SQL text) on any failure.
std::unique_ptr<db::Recordset> OpenReadRecordset(db::Connection& connection, std::string_view sql,
                                                 const db::Params& params = {});

// A keyset, optimistic recordset on a single-table `sql`: rows can be added,
// changed and deleted, and the cursor can move back. Error 1110 (with the SQL
// text) on any failure.
std::unique_ptr<db::Recordset> OpenWriteRecordset(db::Connection& connection, std::string_view sql,
                                                  const db::Params& params = {});

// Closes the recordset (may be null), then the connection, and releases
// both. Error 1115 on any failure.
void CloseDatabase(std::unique_ptr<db::Connection>& connection, std::unique_ptr<db::Recordset>& recordset);

// The text with every apostrophe and every double quote replaced by "-".
std::string StripQuotes(std::string_view text);

// Raises error 1150 for a removed object of the named class ("Room", ...).
[[noreturn]] void RaiseRemoved(std::string_view object_name);

// The text when it has at most `max_length` characters; otherwise its first
// max_length - 3 characters and "...", exactly max_length long. A longer
// text with a maximum below 3 fails with an invalid-argument error (5).
std::string Shorten(std::string_view text, int16_t max_length);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_DATABASE_ROUTINES_H_
