// corvalo history: a room's events printed out, oldest first.
#include <cstdio>
#include <iostream>

#include "automation/date_time.h"
#include "cli/admin_rows.h"
#include "cli/commands.h"
#include "store/chat/room_history.h"

namespace corvalo::cli {
namespace {

// `text` as a JSON string: quotes, backslashes and control characters
// escaped, everything else (UTF-8 included) as it is.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Goes through unsigned char because plain char may be signed: a UTF-8 byte such as 0xC3 would
    // then be negative, count as below 0x20 and be escaped instead of copied.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int History(const Arguments& args) {
  const std::vector<std::string>& op = args.operands;
  // The argument checks stand before the try block: a UsageError thrown inside it would end in
  // catch (...) as a plain failure and never reach main, which prints the usage text.
  if (op.size() != 1) throw UsageError{"history takes ROOM [--since DATETIME] [--format tsv|json] [--private]"};
  const std::string format = args.Flag("--format", "tsv");
  if (format != "tsv" && format != "json") throw UsageError{"--format is tsv or json, not \"" + format + "\""};
  store::HistoryQuery query;
  query.with_private = args.flags.contains("--private");
  if (args.flags.contains("--since")) {
    query.since = automation::DateTime::Parse(args.Flag("--since", ""));
    if (!query.since) throw UsageError{"DATETIME is YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS"};
  }
  try {
    const std::optional<int32_t> room_id = FindRoom(args.Flag("--db", kDefaultDatabase), op[0], "history");
    if (!room_id) return kFailed;
    query.id_room = *room_id;
    const std::vector<store::RoomEvent> events = store::ReadRoomHistory(args.Flag("--db", kDefaultDatabase), query);
    if (format == "tsv") {
      PrintRow({"ID", "DATE", "EVENT", "FROM", "TEXT"});
      for (const store::RoomEvent& event : events) {
        PrintRow(
            {std::to_string(event.id), event.created.ToText(), std::to_string(event.event), event.from, event.text});
      }
      return kDone;
    }
    // The whole array is built in memory before anything is printed, so a failure on the way
    // leaves no half-written JSON on stdout.
    std::string json = "[";
    for (size_t i = 0; i < events.size(); ++i) {
      const store::RoomEvent& event = events[i];
      // The separator goes before each object, not after it, so no comma trails the last one. No
      // events give "[]", two give "[", two lines joined by a comma, and "]".
      json += i == 0 ? "\n" : ",\n";
      json += "{\"id\":" + std::to_string(event.id) + ",\"date\":" + JsonString(event.created.ToText()) +
              ",\"event\":" + std::to_string(event.event) + ",\"from\":" + JsonString(event.from);
      // Only private events carry "to", so a reader of the JSON has to treat the key as optional.
      if (event.is_private) json += ",\"to\":" + JsonString(event.to);
      json += ",\"text\":" + JsonString(event.text) + "}";
    }
    std::cout << json << (events.empty() ? "]\n" : "\n]\n");
    return kDone;
  } catch (...) {
    return ReportFailure("history");
  }
}

}  // namespace corvalo::cli
