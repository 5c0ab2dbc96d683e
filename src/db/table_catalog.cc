/*
 * Reads the column names and primary key of a table from the engine's catalog and keeps the
 * resulting shape for later callers. Lookup answers from the map when it can; otherwise it queries
 * through the caller's connection, builds a shape and stores it under the case-folded table name,
 * the same key Forget erases. The mutex guards the map alone and is not held during the query.
 */
#include "db/table_catalog.h"

#include <algorithm>

#include "automation/ascii.h"
#include "db/db_error.h"
#include "db/dialect.h"
#include "db/query_run.h"

namespace corvalo::db {
namespace {

bool SameName(std::string_view a, std::string_view b) { return automation::EqualsIgnoringCase(a, b); }

// Column names with their 1-based place in the primary key (0: not in it).
constexpr const char* kSqliteColumns = "SELECT name, pk FROM pragma_table_info(?) ORDER BY cid";
// The left join keeps the columns of a table without a primary key, and COALESCE then gives them
// place 0. An unknown name makes to_regclass null, so no row comes back.
constexpr const char* kPostgresqlColumns =
    "SELECT a.attname, COALESCE((SELECT k.place FROM unnest(i.indkey::int2[]) WITH ORDINALITY"
    " AS k(attnum, place) WHERE k.attnum = a.attnum), 0)"
    " FROM pg_attribute a"
    " LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary"
    " WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped"
    " ORDER BY a.attnum";

}  // namespace

size_t TableShape::Find(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (SameName(columns[i], name)) return i;
  }
  return std::string::npos;
}

std::shared_ptr<const TableShape> TableCatalog::Lookup(Connection& connection, std::string_view table) {
  if (!IsPlainName(table)) throw DbError("not a plain table name");
  const std::string key = automation::FoldCase(table);
  {
    automation::MutexLock lock(mutex_);
    if (auto it = shapes_.find(key); it != shapes_.end()) return it->second;
  }

  // SQLite matches table names without regard to case; PostgreSQL folds an
  // unquoted name to lower case, which to_regclass does for us.
  auto shape = std::make_shared<TableShape>();
  std::vector<std::pair<size_t, size_t>> key_places;  // (place in key, column)
  const Params params = {automation::Variant(table)};
  std::unique_ptr<QueryRun> run =
      connection.Run(connection.engine() == Engine::kSqlite ? kSqliteColumns : kPostgresqlColumns, params);
  automation::Variant row[2];
  while (run->Next(row)) {
    const int32_t place = row[1].ToInt32();
    // This must precede the push_back below: the size before it is this column's own position.
    if (place > 0) key_places.emplace_back(static_cast<size_t>(place), shape->columns.size());
    shape->columns.push_back(row[0].ToText());
  }
  if (shape->columns.empty()) throw DbError("no table " + std::string(table));
  // Puts the key in key order rather than table order. For columns a, b with PRIMARY KEY (b, a)
  // the pairs are (2,0), (1,1); sorted they give key {1, 0}.
  std::sort(key_places.begin(), key_places.end());
  for (const auto& [place, column] : key_places) shape->key.push_back(column);
  shape->has_primary_key = !shape->key.empty();
  if (!shape->has_primary_key) {
    for (size_t i = 0; i < shape->columns.size(); ++i) shape->key.push_back(i);
  }

  // Another thread may have stored the same table meanwhile; this shape then replaces it, and
  // holders of the earlier one keep theirs through their shared_ptr.
  automation::MutexLock lock(mutex_);
  auto& kept = shapes_[key];
  kept = std::move(shape);
  return kept;
}

void TableCatalog::Forget(std::string_view table) {
  const std::string key = automation::FoldCase(table);
  automation::MutexLock lock(mutex_);
  shapes_.erase(key);
}

void TableCatalog::Clear() {
  automation::MutexLock lock(mutex_);
  shapes_.clear();
}

}  // namespace corvalo::db
