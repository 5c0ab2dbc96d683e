// The signed token that the leave action relays through the browser to the
// save action, so that a "left the room" event is stored only for the user
// the server itself saw leave.
#ifndef CORVALO_CORE_LEAVE_TOKEN_H_
#define CORVALO_CORE_LEAVE_TOKEN_H_

#include <cstdint>
#include <string_view>

#include "host/signed_token.h"

namespace corvalo::core {

// The request value that carries the token.
inline constexpr std::string_view kLeaveTokenField = "LEAVE_TOKEN";
// How long a leave token stays good.
inline constexpr int64_t kLeaveTokenSeconds = 60;

// What the token vouches for, each field checked by the save action: the
// room, the event code (2 quit, 5 timed out) and the display name the event
// will show.
host::TokenFields LeaveTokenFields(int32_t id_room, int32_t event_code, std::string_view display_name);

// Whether verified fields vouch for this room, code and name.
bool LeaveTokenCovers(const host::TokenFields& fields, int32_t id_room, int32_t event_code,
                      std::string_view display_name);

}  // namespace corvalo::core

#endif  // CORVALO_CORE_LEAVE_TOKEN_H_
