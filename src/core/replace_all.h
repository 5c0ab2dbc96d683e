// Text replacement used by the name rule and by the event and heading texts.
#ifndef CORVALO_CORE_REPLACE_ALL_H_
#define CORVALO_CORE_REPLACE_ALL_H_

#include <string>
#include <string_view>

namespace corvalo::core {

// Replaces every occurrence of `search` in `text` by `replacement`, scanning
// left to right with an exact comparison; the scan resumes after each
// inserted replacement, so it is never searched again and the call always
// ends. An empty `search` leaves the text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement);

}  // namespace corvalo::core

#endif  // CORVALO_CORE_REPLACE_ALL_H_
