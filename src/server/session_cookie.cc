/*
 * Turns a login into a signed cookie and a request's cookie back into a session. The fields are
 * signed in a fixed order together with an expiry; reading verifies the token, checks its shape
 * and moves the fields out again. Both directions share the signer, the cookie name and the field
 * order, so a change to one side must be made on the other.
 */
#include "server/session_cookie.h"

#include "automation/ascii.h"
#include "host/random_id.h"
#include "server/cookies.h"

namespace corvalo::server {

SessionCookies::SessionCookies(std::string_view secret, SessionOptions options)
    : signer_(secret, "session"), options_(std::move(options)) {}

Session SessionCookies::NewSession(std::string user_name, std::string first_name, std::string last_name,
                                   std::string email, int64_t now) {
  Session session;
  session.user_name = std::move(user_name);
  session.first_name = std::move(first_name);
  session.last_name = std::move(last_name);
  session.email = std::move(email);
  session.id = host::RandomId(16);
  session.issued_at = now;
  return session;
}

std::string SessionCookies::Attributes(bool over_https) const {
  // Setting and clearing share these, since a browser replaces a cookie only when its path matches
  // as well as its name.
  std::string attributes = "; Path=/; HttpOnly; SameSite=Lax";
  if (options_.secure || over_https) attributes += "; Secure";
  return attributes;
}

std::string SessionCookies::SetCookieHeader(const Session& session, bool over_https) const {
  // Position is the format here: ReadValue takes the fields back by index, the issue time last at
  // 5.
  host::TokenFields fields = {session.user_name, session.first_name, session.last_name,
                              session.email,     session.id,         std::to_string(session.issued_at)};
  std::string header = options_.cookie_name;
  header += '=';
  // Expiry counts from the login, not from this call, so sending the cookie again does not extend
  // it: issued at 1000 with the default 86400 seconds, it ends at 87400.
  header += signer_.Sign(fields, session.issued_at + options_.lifetime_seconds);
  header += Attributes(over_https);
  return header;
}

std::string SessionCookies::ClearCookieHeader(bool over_https) const {
  return options_.cookie_name + "=; Max-Age=0" + Attributes(over_https);
}

std::optional<Session> SessionCookies::ReadValue(std::string_view cookie_value, int64_t now) const {
  std::optional<host::TokenFields> fields = signer_.Verify(cookie_value, now);
  // Checked before an index is used; a token that verifies but has another number of fields is
  // refused too.
  if (!fields || fields->size() != 6) return std::nullopt;
  std::optional<int64_t> issued_at = automation::ParseWholeNumber<int64_t>((*fields)[5]);
  if (!issued_at) return std::nullopt;
  Session session;
  session.issued_at = *issued_at;
  session.user_name = std::move((*fields)[0]);
  session.first_name = std::move((*fields)[1]);
  session.last_name = std::move((*fields)[2]);
  session.email = std::move((*fields)[3]);
  session.id = std::move((*fields)[4]);
  return session;
}

std::optional<Session> SessionCookies::Read(const HttpRequest& request, int64_t now) const {
  // A request can carry several cookies of this name; one that fails does not hide a good one
  // after it.
  for (std::string_view value : CookieValues(request, options_.cookie_name)) {
    if (std::optional<Session> session = ReadValue(value, now)) return session;
  }
  return std::nullopt;
}

}  // namespace corvalo::server
