// corvalo messages and corvalo bans: the operator's moderation verbs.
#include <iostream>

#include "admin/moderation.h"
#include "automation/ascii.h"
#include "cli/admin_rows.h"
#include "cli/commands.h"

namespace corvalo::cli {
namespace {

// The fields follow the order of the header row in Bans, so a column changes in both. A ban
// without an end prints an empty UNTIL, which keeps the later columns in place. Bans also uses
// this to show a ban just added, without a header.
void PrintBan(const store::Ban& ban) {
  PrintRow({std::to_string(ban.id), std::string(admin::BanKindName(ban.kind)), ban.value,
            ban.until ? ban.until->ToText() : "", ban.reason, ban.created.ToText()});
}

}  // namespace

int Messages(const Arguments& args) {
  const std::vector<std::string>& op = args.operands;
  // An empty id means list, a set one means remove. This call has to come first: op[0] is read
  // further down with no size check of its own.
  const std::optional<int32_t> id =
      ListOrRemoveInRoom(op, "messages takes ROOM list [--last N] | ROOM remove ID", "ID");
  std::optional<int32_t> last;
  if (args.flags.contains("--last")) {
    // Refused here rather than ignored, since a removal has no use for a count. N may be 0, but
    // not negative.
    if (id) throw UsageError{"--last goes with messages ROOM list"};
    last = NumberOperand(args.Flag("--last", ""), "N");
    if (*last < 0) throw UsageError{"N must not be negative"};
  }
  try {
    const std::optional<int32_t> room = FindRoom(args.Flag("--db", kDefaultDatabase), op[0], "messages");
    if (!room) return kFailed;
    const int32_t room_id = *room;
    admin::Moderation moderation(args.Flag("--db", kDefaultDatabase));
    // The header is printed even for a room without events, so the output keeps its shape. A
    // removal that succeeds prints nothing and shows only in the exit code.
    if (!id) {
      PrintRow({"ID", "DATE", "EVENT", "FROM", "TO", "TEXT"});
      for (const store::RoomEvent& event : moderation.Messages(room_id, last)) {
        PrintRow({std::to_string(event.id), event.created.ToText(), std::to_string(event.event), event.from, event.to,
                  event.text});
      }
    } else if (!moderation.RemoveMessage(room_id, *id)) {
      std::cerr << "corvalo messages: room " << room_id << " holds no message " << *id << '\n';
      return kFailed;
    }
    return kDone;
  } catch (...) {
    return ReportFailure("messages");
  }
}

int Bans(const Arguments& args) {
  const std::vector<std::string>& op = args.operands;
  const std::string action = op.empty() ? "" : op[0];
  // Each action fixes its exact operand count, so op[1] and op[2] can be read below without
  // further checks: `add name bob` has three, `remove 5` two.
  const bool well_formed = (action == "list" && op.size() == 1) || (action == "add" && op.size() == 3) ||
                           (action == "remove" && op.size() == 2);
  if (!well_formed) {
    throw UsageError{"bans takes list | add name|address VALUE [--for DURATION] [--reason TEXT] | remove ID"};
  }
  if (action != "add" && (args.flags.contains("--for") || args.flags.contains("--reason"))) {
    throw UsageError{"--for and --reason go with bans add"};
  }
  std::optional<store::BanKind> kind;
  std::optional<int64_t> seconds;
  if (action == "add") {
    kind = admin::ParseBanKind(op[1]);
    if (!kind) throw UsageError{"a ban is of a name or an address, not \"" + op[1] + "\""};
    if (args.flags.contains("--for")) {
      // Without --for, seconds stays empty and the ban is for good; text that does not parse is an
      // error and never falls back to that.
      seconds = admin::ParseDuration(args.Flag("--for", ""));
      if (!seconds) throw UsageError{"DURATION is a number and s, m, h or d (30m, 2h, 7d)"};
    }
  }
  // The 0 only fills the variable for list and add; the removal branch alone reads it.
  const int32_t id = action == "remove" ? NumberOperand(op[1], "ID") : 0;
  try {
    admin::Moderation moderation(args.Flag("--db", kDefaultDatabase));
    if (action == "list") {
      PrintRow({"ID", "KIND", "VALUE", "UNTIL", "REASON", "CREATED"});
      for (const store::Ban& ban : moderation.Bans()) PrintBan(ban);
    } else if (action == "add") {
      PrintBan(moderation.AddBan(*kind, op[2], seconds, args.Flag("--reason", "")));
    } else if (!moderation.RemoveBan(id)) {
      std::cerr << "corvalo bans: there is no ban " << id << '\n';
      return kFailed;
    }
    return kDone;
  } catch (const admin::ModerationError& e) {
    // This handler must stay ahead of catch (...), which would otherwise take the error and lose
    // its own wording.
    std::cerr << "corvalo bans: " << e.what() << '\n';
    return kFailed;
  } catch (...) {
    return ReportFailure("bans");
  }
}

}  // namespace corvalo::cli
