/*
 * Rows go to stdout and the missing-room message to stderr, so piped output holds rows alone. A
 * bad operand is thrown for the caller to turn into a usage error, while a missing room is only
 * reported as false.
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
  // A flag rather than line.empty(), because an empty first field still needs its tab: "" and "a"
  // print as a tab and then "a".
  bool first = true;
  for (const std::string& field : fields) {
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

bool RoomExists(const std::string& connect_string, int32_t id, const char* verb) {
  admin::VintalkDB db;
  db.SetConnectString(connect_string);
  if (db.Rooms()->GetItemById(id)) return true;
  std::cerr << "corvalo " << verb << ": there is no room " << id << '\n';
  return false;
}

}  // namespace corvalo::cli
