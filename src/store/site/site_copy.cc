#include "store/site/site_copy.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "automation/ascii.h"
#include "db/db_error.h"
#include "db/recordset.h"
#include "db/table_catalog.h"
#include "store/schema/next_id.h"
#include "store/schema/schema.h"
#include "store/site/site_secret.h"

namespace corvalo::store {
namespace {

// Kept by the target's triggers from the copied rows; never copied.
constexpr std::string_view kKeptByTriggers[] = {"ROOM_EVENT", "ROOM_EVENT_TALLY", "ROOM_VERSION"};

// How long the copy waits for another session's hold of the target's tables.
constexpr int kLockSeconds = 5;

// Made by store::ReadOrCreateSiteSecret, beside the chat's tables.
constexpr const char* kSecretTable = "SITE_SECRET";

bool KeptByTriggers(std::string_view table) {
  return std::find(std::begin(kKeptByTriggers), std::end(kKeptByTriggers), table) != std::end(kKeptByTriggers);
}

bool TableExists(db::Connection& connection, const std::string& table) {
  std::unique_ptr<db::Recordset> rows;
  if (connection.engine() == db::Engine::kSqlite) {
    rows = connection.Query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE",
                            {automation::Variant(table)});
  } else {
    rows = connection.Query(
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = ?",
        {automation::Variant(automation::FoldCase(table))});
  }
  return rows->Field(size_t{0}).ToInt32() > 0;
}

int64_t CountRows(db::Connection& connection, const std::string& table) {
  return static_cast<int64_t>(connection.Query("SELECT COUNT(*) FROM " + table)->Field(size_t{0}).ToDouble());
}

// The columns of a table folded to lower case, in the table's order, and
// the ones that order its rows (its key, or all of them).
struct Shape {
  std::vector<std::string> columns;
  std::vector<std::string> order;
};

Shape ReadShape(db::Connection& connection, const std::string& table) {
  db::TableCatalog catalog;
  const std::shared_ptr<const db::TableShape> shape = catalog.Lookup(connection, table);
  Shape out;
  for (const std::string& column : shape->columns) out.columns.push_back(automation::FoldCase(column));
  for (size_t place : shape->key) out.order.push_back(out.columns[place]);
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Copies the rows of one table in key order; returns how many.
int64_t CopyTable(db::Connection& from, db::Connection& to, const std::string& table) {
  const Shape source = ReadShape(from, table);
  const Shape target = ReadShape(to, table);
  if (Sorted(source.columns) != Sorted(target.columns)) {
    throw SchemaError("table " + table + " of the source has the columns (" + JoinNames(source.columns) +
                      ") and the target's (" + JoinNames(target.columns) +
                      "): lay out the older one with this version's `corvalo init-db` first");
  }
  std::string insert = "INSERT INTO " + table + " (" + JoinNames(target.columns) + ") VALUES (";
  for (size_t i = 0; i < target.columns.size(); ++i) insert += i == 0 ? "?" : ", ?";
  insert += ")";
  auto rows =
      from.Query("SELECT " + JoinNames(target.columns) + " FROM " + table + " ORDER BY " + JoinNames(source.order));
  int64_t copied = 0;
  db::Params values(target.columns.size());
  for (; !rows->Eof(); rows->MoveNext()) {
    for (size_t i = 0; i < values.size(); ++i) values[i] = rows->Field(i);
    to.Execute(insert, values);
    ++copied;
  }
  return copied;
}

// The largest event number the database holds or ever handed out.
int32_t EventHighWater(db::Connection& connection) {
  const automation::Variant linked = connection.Query("SELECT MAX(ID_CHAT) FROM ROOM_CHAT")->Field(size_t{0});
  return std::max(PeekNextId(connection, "CHAT", "ID_CHAT") - 1, linked.IsNull() ? 0 : linked.ToInt32());
}

// Raises the target's high-water mark of event numbers to `high`: its
// COUNTERS row on both engines, and the sequence on PostgreSQL.
void RaiseEventHighWater(db::Connection& connection, int32_t high) {
  if (high <= 0) return;
  const automation::Variant name("CHAT.ID_CHAT");
  connection.Execute("UPDATE COUNTERS SET LAST_VALUE = ? WHERE NAME = ? AND LAST_VALUE < ?",
                     {automation::Variant(high), name, automation::Variant(high)});
  if (connection.Query("SELECT COUNT(*) FROM COUNTERS WHERE NAME = ?", {name})->Field(size_t{0}).ToInt32() == 0) {
    connection.Execute("INSERT INTO COUNTERS (NAME, LAST_VALUE) VALUES (?, ?)", {name, automation::Variant(high)});
  }
  if (connection.engine() == db::Engine::kPostgresql) {
    connection.Query("SELECT setval('CHAT_ID_SEQ', GREATEST(?, (SELECT last_value FROM CHAT_ID_SEQ)))",
                     {automation::Variant(high)});
  }
}

}  // namespace

std::vector<std::string> CopiedTables() {
  std::vector<std::string> tables;
  for (const std::string& table : TableNames()) {
    if (!KeptByTriggers(table)) tables.push_back(table);
  }
  tables.emplace_back(kSecretTable);
  return tables;
}

SiteCopy CopySite(db::Connection& from, db::Connection& to, bool replace) {
  CreateSchema(to);
  const std::vector<std::string> tables = CopiedTables();
  std::vector<std::string> in_source;
  for (const std::string& table : tables) {
    if (TableExists(from, table)) in_source.push_back(table);
  }
  std::vector<std::string> in_target;
  for (const std::string& table : TableNames()) in_target.push_back(table);
  if (TableExists(to, kSecretTable)) in_target.emplace_back(kSecretTable);

  const std::vector<std::string_view> source_locks(in_source.begin(), in_source.end());
  db::WriteTransaction reading(from, source_locks);
  // The target's tables are locked with a time limit: a session that holds
  // them (a host still serving, or the source under another spelling of the
  // same database) fails the copy instead of waiting on it for good.
  db::WriteTransaction writing(to, {});
  if (to.engine() == db::Engine::kPostgresql) {
    to.Execute("SET LOCAL lock_timeout = '" + std::to_string(kLockSeconds) + "s'");
    try {
      to.Execute("LOCK TABLE " + JoinNames(in_target) + " IN SHARE ROW EXCLUSIVE MODE");
    } catch (const db::DbError&) {
      throw std::runtime_error("the target's tables stayed locked for " + std::to_string(kLockSeconds) +
                               " s by another session: a host still serving it, or the source itself");
    }
  }

  std::vector<TableRows> held;
  for (const std::string& table : in_target) {
    if (KeptByTriggers(table)) continue;
    if (int64_t rows = CountRows(to, table); rows > 0) held.push_back({table, rows});
  }
  if (!held.empty()) {
    if (!replace) {
      std::string message = "the target already holds rows (";
      for (const TableRows& table : held) {
        if (message.back() != '(') message += ", ";
        message += table.table + " " + std::to_string(table.rows);
      }
      throw TargetNotEmpty(message + "); --force replaces them", held);
    }
    // Later tables first, so the triggers drop the rows they keep; twice,
    // for the rows a trigger writes when another table's rows go. The
    // rooms' versions stay and move on, so a host that knew them sees a change.
    for (int pass = 0; pass < 2; ++pass) {
      for (auto table = in_target.rbegin(); table != in_target.rend(); ++table) {
        if (!KeptByTriggers(*table)) to.Execute("DELETE FROM " + *table);
      }
    }
    to.Execute("DELETE FROM ROOM_EVENT");
    to.Execute("DELETE FROM ROOM_EVENT_TALLY");
  }

  SiteCopy result;
  for (const std::string& table : in_source) {
    if (table == kSecretTable) CreateSiteSecretTable(to);
    const int64_t copied = CopyTable(from, to, table);
    const int64_t stored = CountRows(to, table);
    if (stored != copied) {
      throw std::runtime_error("table " + table + " holds " + std::to_string(stored) + " rows after " +
                               std::to_string(copied) + " were copied");
    }
    result.copied.push_back({table, copied});
  }
  RaiseEventHighWater(to, EventHighWater(from));
  for (std::string_view table : kKeptByTriggers) {
    result.rebuilt.push_back({std::string(table), CountRows(to, std::string(table))});
  }
  result.next_event = PeekNextId(to, "CHAT", "ID_CHAT");
  writing.Commit();
  return result;
}

}  // namespace corvalo::store
