// What the administration verbs share: tab-separated output rows and the
// numbers their operands name.
#ifndef CORVALO_CLI_ADMIN_ROWS_H_
#define CORVALO_CLI_ADMIN_ROWS_H_

#include <cstdint>
#include <initializer_list>
#include <string>

namespace corvalo::cli {

// Prints the fields joined by tabs, then a line end; a tab or line end inside
// a field prints as a blank, so that one object is always one row.
void PrintRow(std::initializer_list<std::string> fields);

// The number an operand names ("ID", "ROOM", "USER"); a UsageError for
// anything but a decimal 32-bit integer.
int32_t NumberOperand(const std::string& text, const char* what);

// Whether room `id` exists in the database of `connect_string`; when it does
// not, says "corvalo VERB: there is no room ID" on stderr. The numbered
// errors of the administration model pass through.
bool RoomExists(const std::string& connect_string, int32_t id, const char* verb);

}  // namespace corvalo::cli

#endif  // CORVALO_CLI_ADMIN_ROWS_H_
