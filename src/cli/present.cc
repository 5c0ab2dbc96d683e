/*
 * Lists the users present in a room or takes one of them out. The room operand is first resolved
 * to an id, then the room object is fetched by that id, and its collection of active users serves
 * both actions.
 */
#include <iostream>

#include "admin/vintalk_db.h"
#include "automation/error.h"
#include "cli/admin_rows.h"
#include "cli/commands.h"

namespace corvalo::cli {

int Present(const Arguments& args) {
  const std::vector<std::string>& op = args.operands;
  const std::optional<int32_t> user_id = ListOrRemoveInRoom(op, "present takes ROOM list | ROOM remove USER", "USER");
  try {
    const std::optional<int32_t> room_id = FindRoom(args.Flag("--db", kDefaultDatabase), op[0], "present");
    if (!room_id) return kFailed;
    admin::VintalkDB db;
    db.SetConnectString(args.Flag("--db", kDefaultDatabase));
    // The room is looked up a second time here and may have gone since FindRoom answered, so the
    // result is tested before use.
    auto room = db.Rooms()->GetItemById(*room_id);
    if (!room) {
      std::cerr << "corvalo present: there is no room " << *room_id << '\n';
      return kFailed;
    }
    auto present = room->ActiveUsers();
    if (!user_id) {
      PrintRow({"ID", "USERNAME", "FIRSTNAME", "LASTNAME", "EMAIL", "DATELASTVISIT"});
      // The collection counts from 1, so the last item is at Count() itself; three users are items
      // 1, 2 and 3.
      for (int32_t i = 1; i <= present->Count(); ++i) {
        auto user = present->item(i);
        // The user left since the list was read: leave the user out.
        const std::optional<automation::DateTime> visit = user->LastVisitIfPresent();
        if (!visit) continue;
        PrintRow({std::to_string(user->Id()), user->UserName(), user->FirstName(), user->LastName(), user->Email(),
                  visit->ToText()});
      }
    } else if (!present->RemoveById(*user_id)) {
      std::cerr << "corvalo present: user " << *user_id << " is not in room " << *room_id << '\n';
      return kFailed;
    }
    return kDone;
  } catch (...) {
    return ReportFailure("present");
  }
}

}  // namespace corvalo::cli
