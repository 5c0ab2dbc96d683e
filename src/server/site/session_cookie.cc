/*
 * Turns a session id into a signed cookie and back. SetCookieHeader signs the id together with its
 * expiry time, and Read passes each cookie of the configured name to ReadValue, which verifies and
 * unpacks it with the same signer.
 */
#include "server/site/session_cookie.h"

#include "host/random_id.h"
#include "server/http/cookies.h"

namespace corvalo::server {

SessionCookies::SessionCookies(std::string_view secret, SessionOptions options)
    : signer_(secret, "session"), options_(std::move(options)) {}

std::string SessionCookies::NewId() { return host::RandomId(16); }

std::string SessionCookies::Attributes(bool over_https) const {
  std::string attributes = "; Path=/; HttpOnly; SameSite=Lax";
  if (options_.secure || over_https) attributes += "; Secure";
  return attributes;
}

std::string SessionCookies::SetCookieHeader(std::string_view id, int64_t now, bool over_https) const {
  std::string header = options_.cookie_name;
  header += '=';
  header += signer_.Sign({std::string(id)}, now + options_.lifetime_seconds);
  header += Attributes(over_https);
  return header;
}

std::string SessionCookies::ClearCookieHeader(bool over_https) const {
  // Browsers match a cookie by its path as well as its name, so the removal repeats the Path the
  // cookie was set with.
  return options_.cookie_name + "=; Max-Age=0" + Attributes(over_https);
}

std::optional<std::string> SessionCookies::ReadValue(std::string_view cookie_value, int64_t now) const {
  std::optional<host::TokenFields> fields = signer_.Verify(cookie_value, now);
  if (!fields || fields->size() != 1 || (*fields)[0].empty()) return std::nullopt;
  return std::move((*fields)[0]);
}

std::optional<std::string> SessionCookies::Read(const HttpRequest& request, int64_t now) const {
  // A request may carry several cookies of this name; one that does not verify is passed over, and
  // the first that does wins.
  for (std::string_view value : CookieValues(request, options_.cookie_name)) {
    if (std::optional<std::string> id = ReadValue(value, now)) return id;
  }
  return std::nullopt;
}

}  // namespace corvalo::server
