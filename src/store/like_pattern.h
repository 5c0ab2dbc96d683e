// The LIKE pattern of a search for text contained anywhere in a column.
#ifndef CORVALO_STORE_LIKE_PATTERN_H_
#define CORVALO_STORE_LIKE_PATTERN_H_

#include <string>
#include <string_view>

#include "db/connection.h"

namespace corvalo::store {

// "%" + text + "%", to be bound as the right side of `LIKE ?`. "%" and "_"
// in the text keep their pattern meaning; every other character, the
// backslash included, matches itself on both engines (PostgreSQL treats a
// backslash as the escape character, so it is doubled there).
std::string ContainsPattern(std::string_view text, db::Engine engine);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_LIKE_PATTERN_H_
