// Signed, short-lived tokens: a few text fields and an expiry time, with an
// HMAC-SHA256 over both, in a form safe for cookies, URLs and form fields.
//
// A token is base64url(payload) "." base64url(mac). The payload holds the
// expiry and each field with its length in front, so any bytes may appear in
// a field. Each signer is bound to a purpose ("session", "form", ...): its key
// is derived from the secret and the purpose, so a token issued for one
// purpose never verifies for another. Tokens are not encrypted: the fields
// are readable by whoever holds the token.
#ifndef CORVALO_HOST_SIGNED_TOKEN_H_
#define CORVALO_HOST_SIGNED_TOKEN_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalo::host {

using TokenFields = std::vector<std::string>;

// Seconds since 1970-01-01 UTC from the system clock; token times use this.
int64_t UnixNow();

class TokenSigner {
 public:
  // `secret` is the server's signing secret (see secret_file.h); the signer
  // keeps only the derived key.
  TokenSigner(std::string_view secret, std::string_view purpose);
  ~TokenSigner();
  TokenSigner(const TokenSigner&) = default;
  TokenSigner& operator=(const TokenSigner&) = default;

  // A token valid until `expires_at` (exclusive, in UnixNow() seconds).
  std::string Sign(const TokenFields& fields, int64_t expires_at) const;

  // The fields of a token this signer issued, when its MAC is intact and
  // `now` < its expiry. Anything else (tampered, truncated, expired, signed
  // with another secret or for another purpose, not a token at all) is
  // nullopt; the MAC is compared in constant time.
  std::optional<TokenFields> Verify(std::string_view token, int64_t now) const;

 private:
  // The MAC keyed once (copies share it): each token costs its own bytes
  // only, not setting the key up again.
  struct KeyedMac;
  std::shared_ptr<const KeyedMac> mac_;
};

}  // namespace corvalo::host

#endif  // CORVALO_HOST_SIGNED_TOKEN_H_
