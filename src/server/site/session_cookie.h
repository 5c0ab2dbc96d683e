// The visitor's session cookie: the id of a session record, signed.
//
// The cookie carries nothing but the id of the visitor's SITE_SESSION row
// (store/site/site_sessions.h), signed with the server's secret (HMAC-SHA256, see
// signed_token.h), so that any host sharing the secret and the database
// knows the visitor, and a logout, which ends the record, ends the session on
// all of them. The name and the e-mail the visitor gave stay in the record.
// The cookie is HttpOnly, SameSite=Lax, Path=/, and lives until the browser
// closes; the signature, like the record, expires after the lifetime.
#ifndef CORVALO_SERVER_SITE_SESSION_COOKIE_H_
#define CORVALO_SERVER_SITE_SESSION_COOKIE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/signed_token.h"
#include "server/http/http_message.h"

namespace corvalo::server {

struct SessionOptions {
  std::string cookie_name = "corvalo_session";
  int64_t lifetime_seconds = 24 * 3600;
  bool secure = false;  // "Secure" on every cookie ([server] secure_cookies)
};

class SessionCookies {
 public:
  explicit SessionCookies(std::string_view secret, SessionOptions options = {});

  // A fresh session id: 16 bytes from the system's generator, base64url.
  static std::string NewId();

  // The value of a Set-Cookie header that carries session `id`, issued at
  // `now`. It is Secure when the options say so or the visitor came over https.
  std::string SetCookieHeader(std::string_view id, int64_t now, bool over_https = false) const;
  // The value of a Set-Cookie header that removes the cookie.
  std::string ClearCookieHeader(bool over_https = false) const;

  // The session id the request carries, or nullopt when it carries none that
  // verifies: no cookie, a tampered, truncated or foreign one, or one issued
  // the lifetime or longer before `now`. Whether the session is still open
  // is the record's to say.
  std::optional<std::string> Read(const HttpRequest& request, int64_t now) const;
  // The same for one cookie value.
  std::optional<std::string> ReadValue(std::string_view cookie_value, int64_t now) const;

  const SessionOptions& options() const { return options_; }

 private:
  std::string Attributes(bool over_https) const;

  host::TokenSigner signer_;
  SessionOptions options_;
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_SESSION_COOKIE_H_
