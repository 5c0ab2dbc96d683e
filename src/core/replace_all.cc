/*
 * Copies the stretch before each match followed by the replacement, then whatever remains after
 * the last match.
 */
#include "core/replace_all.h"

namespace corvalo::core {

std::string ReplaceAll(std::string_view text, std::string_view search, std::string_view replacement) {
  // An empty search would match at the same place forever, as the start would never move on.
  if (search.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t hit; (hit = text.find(search, start)) != std::string_view::npos; start = hit + search.size()) {
    out.append(text, start, hit - start);
    out.append(replacement);
  }
  out.append(text, start);
  return out;
}

}  // namespace corvalo::core
