/*
 * Copies one database's site into another and reports what was moved. Both connections are closed
 * before the first row is printed, so the figures appear only once the copy has come through. The
 * report lists copied tables first, then those the target rebuilt, then the next event number.
 */
#include <iostream>

#include "cli/commands.h"
#include "store/schema/database_routines.h"
#include "store/site/site_copy.h"

namespace corvalo::cli {

int Migrate(const Arguments& args) {
  if (!args.operands.empty()) throw UsageError{"migrate takes no operand"};
  const std::string from = args.Flag("--from", "");
  const std::string to = args.Flag("--to", "");
  if (from.empty() || to.empty()) throw UsageError{"migrate needs --from CONNECT and --to CONNECT"};
  if (from == to) throw UsageError{"migrate: --from and --to name the same database"};
  try {
    auto source = store::OpenDatabase(from);
    auto target = store::OpenDatabase(to);
    const store::SiteCopy copy = store::CopySite(*source, *target, args.Flag("--force", "") == "true");
    target->Close();
    source->Close();
    std::cout << "TABLE\tROWS\n";
    // Becomes true only if SITE_SECRET was copied with at least one row; a table copied with 0
    // rows still leads to the note about secret_file below.
    bool secret = false;
    for (const store::TableRows& table : copy.copied) {
      std::cout << table.table << '\t' << table.rows << '\n';
      secret = secret || (table.table == "SITE_SECRET" && table.rows > 0);
    }
    std::cout << "migrate: rebuilt by the target:";
    for (const store::TableRows& table : copy.rebuilt) std::cout << ' ' << table.table << ' ' << table.rows;
    std::cout << "\nmigrate: the next event is number " << copy.next_event << '\n';
    if (!secret) {
      std::cout << "migrate: the source holds no signing secret; the hosts' secret_file stays theirs\n";
    }
    return kDone;
  } catch (...) {
    return ReportFailure("migrate");
  }
}

}  // namespace corvalo::cli
