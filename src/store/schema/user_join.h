// The join that gives rows their user's columns, one user per row by its key.
#ifndef CORVALO_STORE_SCHEMA_USER_JOIN_H_
#define CORVALO_STORE_SCHEMA_USER_JOIN_H_

#include <string>
#include <string_view>

#include "db/connection.h"

namespace corvalo::store {

// " LEFT JOIN ..." that adds the USERS row whose ID_USER is `key` (a column
// of the rows joined to) as `alias`, with `columns` (a list of USERS
// columns, read as alias.COLUMN). On PostgreSQL each user is fetched by its
// key: a plan kept without the values (a prepared statement's, after a few
// runs) otherwise hash-joins the whole USERS table, whatever the rows' count.
// `table` is USERS or a table keyed the same way (DEPARTED_USER).
inline std::string JoinUserByKey(db::Engine engine, std::string_view alias, std::string_view columns,
                                 std::string_view key, std::string_view table = "USERS") {
  const std::string table_text(table);
  if (engine == db::Engine::kPostgresql) {
    return " LEFT JOIN LATERAL (SELECT " + std::string(columns) + " FROM " + table_text + " WHERE " + table_text +
           ".ID_USER = " + std::string(key) + " OFFSET 0) " + std::string(alias) + " ON TRUE";
  }
  return " LEFT JOIN " + table_text + " " + std::string(alias) + " ON " + std::string(alias) +
         ".ID_USER = " + std::string(key);
}

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_USER_JOIN_H_
