/*
 * Lists, adds, renames and removes chat rooms. Each action goes through the Rooms collection of a
 * VintalkDB, which gets its connect string before anything is asked of it. Malformed commands
 * throw UsageError ahead of the try block, while later failures end in ReportFailure.
 */
#include <iostream>

#include "admin/vintalk_db.h"
#include "cli/admin_rows.h"
#include "cli/commands.h"

namespace corvalo::cli {

int Rooms(const Arguments& args) {
  const std::vector<std::string>& op = args.operands;
  const std::string action = op.empty() ? "" : op[0];
  const bool well_formed = (action == "list" && op.size() == 1) || (action == "add" && op.size() == 2) ||
                           (action == "rename" && op.size() == 3) || (action == "remove" && op.size() == 2);
  if (!well_formed) throw UsageError{"rooms takes list | add TITLE | rename ID TITLE | remove ID"};
  // The 0 for list and add is a filler that those branches do not read.
  const int32_t id = (action == "rename" || action == "remove") ? NumberOperand(op[1], "ID") : 0;
  try {
    admin::VintalkDB db;
    db.SetConnectString(args.Flag("--db", kDefaultDatabase));
    auto rooms = db.Rooms();
    if (action == "list") {
      PrintRow({"ID", "TITLE"});
      for (int32_t i = 1; i <= rooms->Count(); ++i) {
        auto room = rooms->item(i);
        PrintRow({std::to_string(room->Id()), room->Title()});
      }
    } else if (action == "add") {
      auto room = rooms->Add(op[1]);
      PrintRow({std::to_string(room->Id()), room->Title()});
    } else {
      // Rename and remove share this lookup, so an unknown id is reported before either changes
      // anything.
      auto room = rooms->GetItemById(id);
      if (!room) {
        std::cerr << "corvalo rooms: there is no room " << id << '\n';
        return kFailed;
      }
      if (action == "rename") {
        std::string title = op[2];
        room->SetTitle(title);
        // Prints the title read back from the room, not the operand.
        PrintRow({std::to_string(room->Id()), room->Title()});
      } else {
        rooms->RemoveById(id);
      }
    }
    return kDone;
  } catch (...) {
    return ReportFailure("rooms");
  }
}

}  // namespace corvalo::cli
