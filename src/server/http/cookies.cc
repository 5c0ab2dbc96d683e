/*
 * Collects the values of one cookie by walking the Cookie headers pair by pair, without copying.
 * The request's text must outlive the views returned.
 */
#include "server/http/cookies.h"

#include "automation/ascii.h"

namespace corvalo::server {

using automation::TrimBlanks;

std::vector<std::string_view> CookieValues(const HttpRequest& request, std::string_view name) {
  std::vector<std::string_view> values;
  for (const HttpHeader& header : request.headers) {
    if (!automation::EqualsIgnoringCase(header.name, "Cookie")) continue;
    std::string_view rest = header.value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = TrimBlanks(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos || TrimBlanks(pair.substr(0, eq)) != name) continue;
      std::string_view value = TrimBlanks(pair.substr(eq + 1));
      // The size test leaves a lone quote as it is: a single character would otherwise count as
      // both ends, and size() - 2 would wrap around.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      values.push_back(value);
    }
  }
  return values;
}

}  // namespace corvalo::server
