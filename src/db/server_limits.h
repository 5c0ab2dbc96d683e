// What the database server allows every client together, read from the
// server itself, so a host can tell at start whether the site's hosts fit.
#ifndef CORVALO_DB_SERVER_LIMITS_H_
#define CORVALO_DB_SERVER_LIMITS_H_

#include <optional>

#include "db/connection.h"

namespace corvalo::db {

// The server's max_connections on PostgreSQL; nullopt on SQLite, which has
// no such limit. DbError when the server does not answer.
std::optional<long long> MaxConnections(Connection& connection);

}  // namespace corvalo::db

#endif  // CORVALO_DB_SERVER_LIMITS_H_
