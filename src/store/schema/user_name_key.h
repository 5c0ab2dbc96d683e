// The USER_NAME_KEY row of a user: the canonical keys (store/schema/name_key.h) of
// its user name and of the name the chat shows it under
// (store/schema/display_name.h), by which the site tells whether a name is one
// person's with another. A trigger drops the row when the user goes or any
// of those names changes; whoever writes the names writes the row again.
#ifndef CORVALO_STORE_SCHEMA_USER_NAME_KEY_H_
#define CORVALO_STORE_SCHEMA_USER_NAME_KEY_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/connection.h"

namespace corvalo::store {

// Replaces the row of user `id_user`, on the caller's open connection and
// inside its write. A name is unknown when nullopt (a null column).
void StoreUserNameKey(db::Connection& connection, int32_t id_user, std::string_view user_name,
                      std::optional<std::string_view> first_name, std::optional<std::string_view> last_name);

// The same, its names read from the user's USERS row; nothing when there is none.
void StoreUserNameKey(db::Connection& connection, int32_t id_user);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_USER_NAME_KEY_H_
