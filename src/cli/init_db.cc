/*
 * Lays out the chat's tables in the database that --db names, then prints the table names on one
 * line. That line comes only after the connection has closed, so it never follows a failed layout.
 */
#include <iostream>

#include "cli/commands.h"
#include "store/schema/database_routines.h"
#include "store/schema/schema.h"

namespace corvalo::cli {

int InitDb(const Arguments& args) {
  if (!args.operands.empty()) throw UsageError{"init-db takes no operand"};
  try {
    auto connection = store::OpenDatabase(args.Flag("--db", kDefaultDatabase));
    store::CreateSchema(*connection);
    connection->Close();
    std::cout << "init-db: the tables";
    for (const std::string& table : store::TableNames()) std::cout << ' ' << table;
    std::cout << " are in place\n";
    return kDone;
  } catch (...) {
    return ReportFailure("init-db");
  }
}

}  // namespace corvalo::cli
