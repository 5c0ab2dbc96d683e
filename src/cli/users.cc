/*
 * Lists, adds and removes users through the Users collection of a VintalkDB. As in the other
 * verbs, the command's form is settled before the database is touched, and a thrown failure ends
 * in ReportFailure.
 */
#include <iostream>

#include "admin/vintalk_db.h"
#include "cli/admin_rows.h"
#include "cli/commands.h"

namespace corvalo::cli {

int Users(const Arguments& args) {
  const std::vector<std::string>& op = args.operands;
  const std::string action = op.empty() ? "" : op[0];
  // Addition binds tighter than the comparison, so this asks whether the sum of the three counts
  // is not zero. Here --last is a last name, not a number of rows.
  const bool has_details = args.flags.count("--first") + args.flags.count("--last") + args.flags.count("--email") != 0;
  const bool well_formed = (action == "list" && op.size() == 1) || (action == "add" && op.size() == 2) ||
                           (action == "remove" && op.size() == 2);
  if (!well_formed || (has_details && action != "add")) {
    throw UsageError{"users takes list | add NAME [--first F] [--last L] [--email E] | remove ID"};
  }
  const int32_t id = action == "remove" ? NumberOperand(op[1], "ID") : 0;
  try {
    admin::VintalkDB db;
    db.SetConnectString(args.Flag("--db", kDefaultDatabase));
    auto users = db.Users();
    // Shared by list and add so that both print the same columns, in the order of the header row
    // below.
    auto print = [](const admin::User& user) {
      PrintRow({std::to_string(user.Id()), user.UserName(), user.FirstName(), user.LastName(), user.Email()});
    };
    if (action == "list") {
      PrintRow({"ID", "USERNAME", "FIRSTNAME", "LASTNAME", "EMAIL"});
      for (int32_t i = 1; i <= users->Count(); ++i) print(*users->item(i));
    } else if (action == "add") {
      // Details not given are passed as empty texts.
      print(*users->Add(op[1], args.Flag("--first", ""), args.Flag("--last", ""), args.Flag("--email", "")));
    } else if (!users->RemoveById(id)) {
      std::cerr << "corvalo users: there is no user " << id << '\n';
      return kFailed;
    }
    return kDone;
  } catch (...) {
    return ReportFailure("users");
  }
}

}  // namespace corvalo::cli
