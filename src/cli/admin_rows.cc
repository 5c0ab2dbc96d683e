/*
 * Turns operands into numbers or rooms, and fields into output rows, for the administration verbs.
 * Malformed operands leave as a UsageError, while a room that isn't found is reported here and
 * returned as nullopt.
 */
#include "cli/admin_rows.h"

#include <iostream>
#include <optional>

#include "admin/vintalk_db.h"
#include "automation/ascii.h"
#include "cli/arguments.h"

namespace corvalo::cli {

void PrintRow(std::initializer_list<std::string> fields) {
  std::string line;
  bool first = true;
  for (const std::string& field : fields) {
    // The tab goes before every field but the first, so an empty field keeps its column: "3", "",
    // "x" prints as 3, two tabs, x.
    if (!first) line += '\t';
    // A tab or a line end inside a field would split the row.
    for (char c : field) line += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    first = false;
  }
  std::cout << line << '\n';
}

int32_t NumberOperand(const std::string& text, const char* what) {
  std::optional<int32_t> value = automation::ParseWholeNumber<int32_t>(text);
  if (!value) throw UsageError{std::string(what) + " must be a number, not \"" + text + "\""};
  return *value;
}

std::optional<int32_t> ListOrRemoveInRoom(const std::vector<std::string>& operands, const std::string& usage,
                                          const char* what) {
  // A missing action becomes "", which matches neither branch and ends in the UsageError.
  const std::string action = operands.size() < 2 ? "" : operands[1];
  if (action == "list" && operands.size() == 2) return std::nullopt;
  if (action == "remove" && operands.size() == 3) return NumberOperand(operands[2], what);
  throw UsageError{usage};
}

std::optional<int32_t> FindRoom(const std::string& connect_string, const std::string& operand, const char* verb) {
  admin::VintalkDB db;
  db.SetConnectString(connect_string);
  auto rooms = db.Rooms();
  // A number no room has falls through to the titles, so "2024" can still find a room titled 2024.
  if (std::optional<int32_t> id = automation::ParseWholeNumber<int32_t>(operand)) {
    if (rooms->GetItemById(*id)) return id;
  }
  if (auto room = rooms->GetItemByTitle(operand)) return room->Id();
  std::cerr << "corvalo " << verb << ": there is no room " << operand << '\n';
  return std::nullopt;
}

}  // namespace corvalo::cli
