/*
 * Copies the database named by --db, or the default one, to the single operand, and reports the
 * pages written.
 */
#include <iostream>

#include "cli/commands.h"
#include "db/sqlite_backup.h"
#include "store/schema/database_routines.h"

namespace corvalo::cli {

int Backup(const Arguments& args) {
  // Thrown outside the try, so that the catch-all below doesn't turn a usage error into an
  // ordinary failure.
  if (args.operands.size() != 1) throw UsageError{"backup takes one operand, the file to write"};
  const std::string& destination = args.operands[0];
  try {
    auto connection = store::OpenDatabase(args.Flag("--db", kDefaultDatabase));
    const int64_t pages = db::BackupSqlite(*connection, destination, args.Flag("--force", "") == "true");
    connection->Close();
    std::cout << "backup: " << destination << " written (" << pages << " pages, mode 0600)\n";
    return kDone;
  } catch (...) {
    return ReportFailure("backup");
  }
}

}  // namespace corvalo::cli
