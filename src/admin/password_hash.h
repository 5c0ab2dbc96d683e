// The administration password as the configuration keeps it: never the
// password itself, only "pbkdf2-sha256$<iterations>$<salt>$<hash>", salt and
// hash in standard base64 (PBKDF2-HMAC-SHA256 of OpenSSL).
#ifndef CORVALO_ADMIN_PASSWORD_HASH_H_
#define CORVALO_ADMIN_PASSWORD_HASH_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalo::admin {

// The iteration count new hashes get.
inline constexpr int32_t kPasswordIterations = 600000;

// A new hash of `password` with 16 random bytes of salt. Throws
// std::runtime_error when the system's random generator or PBKDF2 fails.
std::string HashPassword(std::string_view password, int32_t iterations = kPasswordIterations);

// A parsed hash. Iterations are limited (1 to 10,000,000) so that a mistyped
// configuration cannot make every login take minutes.
struct PasswordHash {
  int32_t iterations = 0;
  std::string salt;  // raw bytes
  std::string hash;  // raw bytes, 16 to 64 of them
};
std::optional<PasswordHash> ParsePasswordHash(std::string_view text);

// True when `password` hashes to `stored`; the hashes are compared in
// constant time.
bool VerifyPassword(std::string_view password, const PasswordHash& stored);

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_PASSWORD_HASH_H_
