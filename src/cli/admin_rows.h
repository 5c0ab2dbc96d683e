// What the administration verbs share: tab-separated output rows and the
// numbers their operands name.
#ifndef CORVALO_CLI_ADMIN_ROWS_H_
#define CORVALO_CLI_ADMIN_ROWS_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace corvalo::cli {

// Prints the fields joined by tabs, then a line end; a tab or line end inside
// a field prints as a blank, so that one object is always one row.
void PrintRow(std::initializer_list<std::string> fields);

// The number an operand names ("ID", "ROOM", "USER"); a UsageError for
// anything but a decimal 32-bit integer.
int32_t NumberOperand(const std::string& text, const char* what);

// The operands of a room's "ROOM list | ROOM remove ID" verb: nullopt for
// list, the ID for remove (a NumberOperand called `what`). A UsageError
// saying `usage` for any other operands.
std::optional<int32_t> ListOrRemoveInRoom(const std::vector<std::string>& operands, const std::string& usage,
                                          const char* what);

// The room an operand names: by its number when a room has that number,
// else by its title. When none does, says "corvalo VERB: there is no room
// OPERAND" on stderr and gives nullopt. The numbered errors of the
// administration model pass through.
std::optional<int32_t> FindRoom(const std::string& connect_string, const std::string& operand, const char* verb);

}  // namespace corvalo::cli

#endif  // CORVALO_CLI_ADMIN_ROWS_H_
