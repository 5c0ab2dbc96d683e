// A copy of a SQLite database taken while it serves, through SQLite's online
// backup: one consistent moment of the file, the WAL's committed pages
// included, without stopping the writers (in WAL mode a reader does not
// hold them up).
#ifndef CORVALO_DB_SQLITE_BACKUP_H_
#define CORVALO_DB_SQLITE_BACKUP_H_

#include <cstdint>
#include <string>

#include "db/connection.h"

namespace corvalo::db {

// Copies the database of `connection` (a SQLite one) into the file
// `destination`. The copy is written to a new file beside it, readable and
// writable by its owner only (0600, whatever the umask), flushed, and
// renamed onto `destination` once whole, so a failed or interrupted backup
// never leaves a partial file under that name. Returns the pages copied.
// Fails with DbError for a PostgreSQL connection, a `destination` that exists
// (unless `replace`) or is the database itself, a folder that cannot be
// written, or the engine's failure; `destination` is then as it was.
int64_t BackupSqlite(Connection& connection, const std::string& destination, bool replace);

}  // namespace corvalo::db

#endif  // CORVALO_DB_SQLITE_BACKUP_H_
