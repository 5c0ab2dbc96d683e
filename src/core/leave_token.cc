#include "core/leave_token.h"

#include <string>

namespace corvalo::core {

host::TokenFields LeaveTokenFields(int32_t id_room, int32_t id_user, int32_t event_code,
                                   std::string_view display_name) {
  return {"leave", std::to_string(id_room), std::to_string(event_code), std::to_string(id_user),
          std::string(display_name)};
}

bool LeaveTokenCovers(const host::TokenFields& fields, int32_t id_room, int32_t event_code,
                      std::string_view display_name) {
  return fields.size() == 5 && fields[0] == "leave" && fields[1] == std::to_string(id_room) &&
         fields[2] == std::to_string(event_code) && fields[4] == display_name;
}

}  // namespace corvalo::core
