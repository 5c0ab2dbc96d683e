/*
 * Builds LIKE patterns byte by byte, which suits UTF-8 because the characters handled specially
 * are ASCII and never occur inside a longer sequence.
 */
#include "store/schema/like_pattern.h"

namespace corvalo::store {

std::string ContainsPattern(std::string_view text, db::Engine engine) {
  std::string pattern;
  pattern.reserve(text.size() + 4);
  pattern += '%';
  for (char c : text) {
    if (c == '\\' && engine == db::Engine::kPostgresql) pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

std::string LikeLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The escape character is escaped too: "50%!" becomes "50!%!!".
    if (c == '%' || c == '_' || c == '!') out += '!';
    out += c;
  }
  return out;
}

}  // namespace corvalo::store
