/*
 * Opens and closes connections and recordsets with failures turned into numbered errors, hands out
 * new row numbers, and prepares short texts. NextId counts in a COUNTERS row per table and column,
 * except for CHAT.ID_CHAT on PostgreSQL, which draws from the sequence CHAT_ID_SEQ. PeekNextId
 * looks at the same sources without changing them. The COUNTERS path reads and writes its mark in
 * separate statements, so the caller must keep other writers out from before NextId until its
 * commit.
 */
#include "store/helper.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "automation/error.h"
#include "automation/utf8.h"
#include "db/db_error.h"

namespace corvalo::store {
namespace {

constexpr const char* kConnectionSource = "Corvalo Connection";

// Whatever the open threw is replaced by the numbered error. The SQL goes into the description
// with its placeholders, not with the values in `params`.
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
    if (recordset) recordset->Close();
    if (connection) connection->Close();
    recordset.reset();
    connection.reset();
  } catch (const std::exception&) {
    automation::RaiseNumbered(1115, kConnectionSource, "Corvalo is not able to close the connection");
  }
}

namespace {

// The largest number `column` of `table` holds or ever held: the larger of
// its largest value and the high-water mark recorded for it.
struct Mark {
  std::string name;  // "TABLE.COLUMN"
  // Empty while COUNTERS has no row for `name`; NextId then inserts one instead of updating.
  std::optional<int32_t> recorded;
  int32_t last = 0;
};

// The names are joined into the SQL because a placeholder can stand for a value but not for a
// table or a column, so they must be fixed names of the program.
Mark ReadMark(db::Connection& connection, std::string_view table, std::string_view column) {
  Mark mark;
  mark.name = std::string(table) + "." + std::string(column);
  std::string sql = "SELECT MAX(";
  sql += column;
  sql += ") FROM ";
  sql += table;
  const automation::Variant largest = connection.Query(sql)->Field(size_t{0});
  auto rows = connection.Query("SELECT LAST_VALUE FROM COUNTERS WHERE NAME = ?", {automation::Variant(mark.name)});
  if (!rows->Eof()) mark.recorded = rows->Field(size_t{0}).ToInt32();
  // An empty table gives a null maximum, counted as 0. With a largest value of 7 and a recorded 9,
  // `last` is 9, so the numbers 8 and 9 of deleted rows are not given out again.
  mark.last = std::max(largest.IsNull() ? 0 : largest.ToInt32(), mark.recorded.value_or(0));
  // Raised here so that the + 1 in NextId cannot overflow.
  if (mark.last == std::numeric_limits<int32_t>::max()) automation::RaiseRuntime(automation::kOverflow, "Corvalo");
  return mark;
}

bool IsEventNumber(const db::Connection& connection, std::string_view table, std::string_view column) {
  return connection.engine() == db::Engine::kPostgresql && table == "CHAT" && column == "ID_CHAT";
}

// The sequence's next number; past its end the overflow error of a counter.
int32_t DrawEventNumber(db::Connection& connection, std::unique_ptr<db::Recordset>& drawn, std::string_view sql) {
  try {
    drawn = connection.Query(sql);
  } catch (const db::DbError& error) {
    // PostgreSQL words a used-up sequence this way. Other failures are rethrown as they are, so a
    // retryable one can still be recognised by RunChatWrite.
    if (std::string_view(error.what()).find("maximum value") == std::string_view::npos) throw;
    automation::RaiseRuntime(automation::kOverflow, "Corvalo");
  }
  return drawn->Field(size_t{0}).ToInt32();
}

// Draws a number and reads the largest stored one in the same statement, then draws again if a row
// is already that high. A rollback does not undo nextval, so a change that is rolled back leaves a
// gap.
int32_t NextEventNumber(db::Connection& connection) {
  std::unique_ptr<db::Recordset> drawn;
  const int32_t next = DrawEventNumber(
      connection, drawn, "SELECT CAST(nextval('CHAT_ID_SEQ') AS INTEGER), (SELECT MAX(ID_CHAT) FROM CHAT)");
  const automation::Variant largest = drawn->Field(size_t{1});
  drawn.reset();
  if (largest.IsNull() || next > largest.ToInt32()) return next;
  // Rows numbered by hand past the sequence (a raw insert): the sequence
  // moves up to them, never down.
  if (largest.ToInt32() == std::numeric_limits<int32_t>::max())
    automation::RaiseRuntime(automation::kOverflow, "Corvalo");
  // With 5 drawn and a largest row of 9, the sequence is set to 9 and the next draw gives 10.
  // GREATEST keeps the position of a sequence that another session has moved further meanwhile.
  connection.Query("SELECT setval('CHAT_ID_SEQ', GREATEST(?, (SELECT last_value FROM CHAT_ID_SEQ)))", {largest});
  return DrawEventNumber(connection, drawn, "SELECT CAST(nextval('CHAT_ID_SEQ') AS INTEGER)");
}

}  // namespace

int32_t NextId(db::Connection& connection, std::string_view table, std::string_view column) {
  if (IsEventNumber(connection, table, column)) return NextEventNumber(connection);
  const Mark mark = ReadMark(connection, table, column);
  const int32_t next = mark.last + 1;
  if (mark.recorded) {
    connection.Execute("UPDATE COUNTERS SET LAST_VALUE = ? WHERE NAME = ?",
                       {automation::Variant(next), automation::Variant(mark.name)});
  } else {
    connection.Execute("INSERT INTO COUNTERS (NAME, LAST_VALUE) VALUES (?, ?)",
                       {automation::Variant(mark.name), automation::Variant(next)});
  }
  return next;
}

// Reserves nothing: another writer may take the number before the caller uses it.
int32_t PeekNextId(db::Connection& connection, std::string_view table, std::string_view column) {
  int32_t last = ReadMark(connection, table, column).last;
  if (IsEventNumber(connection, table, column)) {
    // Until its first draw a sequence has is_called false and last_value is the number still to
    // come, so one is taken off. With no rows, a fresh sequence at 1 counts as 0 and the peek is
    // 1; after one draw the peek is 2.
    auto sequence =
        connection.Query("SELECT CAST(last_value - CASE WHEN is_called THEN 0 ELSE 1 END AS INTEGER) FROM CHAT_ID_SEQ");
    last = std::max(last, sequence->Field(size_t{0}).ToInt32());
  }
  return last + 1;
}

std::string StripQuotes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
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
  // Compared as signed numbers, so that a negative maximum is not turned into a huge one. The
  // length is in characters, not bytes.
  if (static_cast<int64_t>(automation::Utf8Length(text)) <= max_length) return std::string(text);
  if (max_length < 3) {
    automation::RaiseRuntime(automation::kInvalidArgument, "Corvalo", "a text cannot be shortened below 3 characters");
  }
  std::string out(automation::Utf8Prefix(text, static_cast<size_t>(max_length - 3)));
  out += "...";
  return out;
}

}  // namespace corvalo::store
