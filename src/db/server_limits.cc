/*
 * Asks a PostgreSQL server for its connection limit and parses the text it answers.
 */
#include "db/server_limits.h"

#include <memory>

#include "automation/ascii.h"
#include "db/recordset.h"

namespace corvalo::db {

std::optional<long long> MaxConnections(Connection& connection) {
  if (connection.engine() != Engine::kPostgresql) return std::nullopt;
  std::unique_ptr<Recordset> rows = connection.Query("SHOW max_connections");
  // Field throws DbError without a current row, so an empty result leaves here.
  if (rows->Eof()) return std::nullopt;
  return automation::ParseWholeNumber<long long>(rows->Field(size_t{0}).ToText());
}

}  // namespace corvalo::db
