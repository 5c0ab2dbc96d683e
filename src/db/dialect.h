// The chat's SQL dialect and what each engine runs.
//
// Statements arrive written one way for every engine. TranslateStatement
// turns one into the text the engine prepares: the forms an engine refuses
// are rewritten ("DELETE * FROM t" becomes "DELETE FROM t") and each "?"
// placeholder outside quoted text and comments becomes the engine's numbered
// one, in order: ":p1", ":p2", ... on SQLite, "$1", "$2", ... on PostgreSQL. New rewrites belong here, next to the ones
// an engine needs.
#ifndef CORVALO_DB_DIALECT_H_
#define CORVALO_DB_DIALECT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace corvalo::db {

struct TranslatedStatement {
  std::string sql;
  size_t parameters = 0;  // the number of "?" placeholders replaced
};

TranslatedStatement TranslateStatement(std::string_view sql, Engine engine);

// A name made of ASCII letters, digits and "_", not starting with a digit:
// the only table names this layer writes into SQL text itself.
bool IsPlainName(std::string_view name);

// `name` as a double-quoted identifier, embedded quotes doubled.
std::string QuoteIdentifier(std::string_view name);

// The parts of "SELECT cols FROM table [WHERE ...] [ORDER BY ...]".
struct SingleTableSource {
  std::string table;                 // as written, a plain name
  bool all_columns = false;          // "SELECT *"
  std::vector<std::string> columns;  // the listed names when they are all plain names
  size_t from_offset = 0;            // where the outer FROM starts in the text
};

// The source split up, or nullopt when it reads anything but one table
// (a join, a list of tables, a grouping, DISTINCT, a subquery in FROM).
std::optional<SingleTableSource> ParseSingleTableSource(std::string_view sql);

}  // namespace corvalo::db

#endif  // CORVALO_DB_DIALECT_H_
