// TableCatalog: the columns and primary key of tables, as the engine's own
// catalog describes them, so a write-mode recordset can find its row again.
//
// Entries are kept per pool (so per connection string) and table. A table
// may change shape while the process runs (a rolling upgrade adds a column
// from another host): the pool forgets every entry when this process changes
// the schema, and a caller that finds a shape out of step with the table
// (a column it does not list, a statement built from it that fails) forgets
// that entry, so the next lookup reads the table again.
#ifndef CORVALO_DB_TABLE_CATALOG_H_
#define CORVALO_DB_TABLE_CATALOG_H_

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "automation/mutex.h"
#include "db/connection.h"

namespace corvalo::db {

struct TableShape {
  std::vector<std::string> columns;  // in table order, named as the engine names them
  // Positions in `columns` of the primary key, in key order; every column
  // when the table has no primary key.
  std::vector<size_t> key;
  bool has_primary_key = false;

  // The position of a column, found without regard to case; npos when none.
  size_t Find(std::string_view name) const;
};

class TableCatalog {
 public:
  // The shape of `table` (a plain name, folded the way the engine folds an
  // unquoted name). DbError when the table does not exist.
  std::shared_ptr<const TableShape> Lookup(Connection& connection, std::string_view table);

  // The next lookup of `table` (of any table) reads it again. Shapes already
  // handed out stay as they were.
  void Forget(std::string_view table);
  void Clear();

 private:
  automation::Mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const TableShape>> shapes_ GUARDED_BY(mutex_);
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_TABLE_CATALOG_H_
