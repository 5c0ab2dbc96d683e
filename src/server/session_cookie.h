// The visitor's session: who logged in at the lobby, kept in a signed cookie.
//
// The server keeps no session state; everything is in the cookie, signed
// with the server's secret (HMAC-SHA256, see signed_token.h), so any host that
// shares the secret reads it. The cookie is HttpOnly, SameSite=Lax, Path=/,
// and lives until the browser closes; the server also refuses one older than
// the configured lifetime. Its fields are readable by the visitor, who typed
// them: it holds nothing secret.
#ifndef CORVALO_SERVER_SESSION_COOKIE_H_
#define CORVALO_SERVER_SESSION_COOKIE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/signed_token.h"
#include "server/http_message.h"

namespace corvalo::server {

struct Session {
  std::string user_name;
  std::string first_name;
  std::string last_name;
  std::string email;
  std::string id;         // random, unique per login; ties form tokens to it
  int64_t issued_at = 0;  // host::UnixNow() at login
};

struct SessionOptions {
  std::string cookie_name = "corvalo_session";
  int64_t lifetime_seconds = 24 * 3600;
  bool secure = false;  // "Secure" on every cookie ([server] secure_cookies)
};

class SessionCookies {
 public:
  explicit SessionCookies(std::string_view secret, SessionOptions options = {});

  // A session for a visitor who just logged in: a fresh random id (16 bytes
  // from the system's generator) and `now` as issue time.
  static Session NewSession(std::string user_name, std::string first_name, std::string last_name, std::string email,
                            int64_t now);

  // The value of a Set-Cookie header that stores `session`. It is Secure
  // when the options say so or the visitor came over https.
  std::string SetCookieHeader(const Session& session, bool over_https = false) const;
  // The value of a Set-Cookie header that removes the cookie.
  std::string ClearCookieHeader(bool over_https = false) const;

  // The session the request carries, or nullopt when it carries none that
  // verifies: no cookie, a tampered, truncated or foreign one, or one issued
  // more than the lifetime before `now`.
  std::optional<Session> Read(const HttpRequest& request, int64_t now) const;
  // The same for one cookie value.
  std::optional<Session> ReadValue(std::string_view cookie_value, int64_t now) const;

  const SessionOptions& options() const { return options_; }

 private:
  std::string Attributes(bool over_https) const;

  host::TokenSigner signer_;
  SessionOptions options_;
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SESSION_COOKIE_H_
