/*
 * Hands out row numbers in one of two ways. Most columns use ReadMark, which combines the table's
 * largest value with the mark in COUNTERS; NextId then writes the new mark back, while PeekNextId
 * writes nothing. Event numbers on PostgreSQL are drawn from a sequence, which is moved up first
 * if the table has overtaken it.
 */
#include "store/schema/next_id.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "automation/error.h"
#include "db/db_error.h"
#include "db/recordset.h"

namespace corvalo::store {
namespace {

// The largest number `column` of `table` holds or ever held: the larger of
// its largest value and the high-water mark recorded for it.
struct Mark {
  std::string name;  // "TABLE.COLUMN"
  // Empty when COUNTERS has no row for the column, which tells NextId to insert one instead of
  // updating.
  std::optional<int32_t> recorded;
  int32_t last = 0;
};

// Identifiers cannot be bound as parameters, so table and column are joined into the SQL text.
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
  // An empty table counts as 0, so a new column starts at 1. With a largest value of 7 and a
  // recorded mark of 9, the result is 9 and the next number 10.
  mark.last = std::max(largest.IsNull() ? 0 : largest.ToInt32(), mark.recorded.value_or(0));
  // Stops here so that NextId's addition of one cannot overflow.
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
    // Only an exhausted sequence becomes the overflow error; other database errors pass on
    // unchanged.
    if (std::string_view(error.what()).find("maximum value") == std::string_view::npos) throw;
    automation::RaiseRuntime(automation::kOverflow, "Corvalo");
  }
  return drawn->Field(size_t{0}).ToInt32();
}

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
  // If 5 was drawn while the table holds 9, the sequence is set to 9 and the next draw gives 10.
  // Had other saves already taken it to 12, it would stay there and give 13.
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

int32_t PeekNextId(db::Connection& connection, std::string_view table, std::string_view column) {
  int32_t last = ReadMark(connection, table, column).last;
  if (IsEventNumber(connection, table, column)) {
    // A sequence not yet drawn from already shows its first value as last_value, with is_called
    // false. Subtracting one makes a fresh sequence count as 0, so the peeked number is 1.
    auto sequence =
        connection.Query("SELECT CAST(last_value - CASE WHEN is_called THEN 0 ELSE 1 END AS INTEGER) FROM CHAT_ID_SEQ");
    last = std::max(last, sequence->Field(size_t{0}).ToInt32());
  }
  return last + 1;
}

}  // namespace corvalo::store
