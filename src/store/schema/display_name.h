// How the chat names a user to others: "First Last" when both names are
// known, else the user name. One rule for the chat window, its events and
// the administration.
#ifndef CORVALO_STORE_SCHEMA_DISPLAY_NAME_H_
#define CORVALO_STORE_SCHEMA_DISPLAY_NAME_H_

#include <optional>
#include <string>
#include <string_view>

namespace corvalo::store {

// A name is unknown when nullopt: a null column, or a property left empty.
// A stored empty name is known, and joined as it is.
inline std::string DisplayName(std::string_view user_name, std::optional<std::string_view> first_name,
                               std::optional<std::string_view> last_name) {
  if (!first_name || !last_name) return std::string(user_name);
  std::string name(*first_name);
  name += ' ';
  name += *last_name;
  return name;
}

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_DISPLAY_NAME_H_
