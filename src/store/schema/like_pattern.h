// LIKE patterns built from outside text, always bound as parameters.
#ifndef CORVALO_STORE_SCHEMA_LIKE_PATTERN_H_
#define CORVALO_STORE_SCHEMA_LIKE_PATTERN_H_

#include <string>
#include <string_view>

#include "db/connection.h"

namespace corvalo::store {

// "%" + text + "%", to be bound as the right side of `LIKE ?`. "%" and "_"
// in the text keep their pattern meaning; every other character, the
// backslash included, matches itself on both engines (PostgreSQL treats a
// backslash as the escape character, so it is doubled there).
std::string ContainsPattern(std::string_view text, db::Engine engine);

// A pattern that matches `text` itself under the engine's case rules, "%"
// and "_" as plain characters; use it as `LIKE ?` followed by kLikeEscape.
std::string LikeLiteral(std::string_view text);
inline constexpr const char* kLikeEscape = " ESCAPE '!'";

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_LIKE_PATTERN_H_
