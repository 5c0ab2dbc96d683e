/*
 * Builds the fields of a leave token and checks given fields by building the expected ones afresh.
 */
#include "core/leave_token.h"

#include <string>

namespace corvalo::core {

// Room 7, code 2 and name "Ann" give "leave", "7", "2", "Ann".
host::TokenFields LeaveTokenFields(int32_t id_room, int32_t event_code, std::string_view display_name) {
  return {"leave", std::to_string(id_room), std::to_string(event_code), std::string(display_name)};
}

bool LeaveTokenCovers(const host::TokenFields& fields, int32_t id_room, int32_t event_code,
                      std::string_view display_name) {
  return fields == LeaveTokenFields(id_room, event_code, display_name);
}

}  // namespace corvalo::core
