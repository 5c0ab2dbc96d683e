/*
 * Makes and checks salted password hashes in a text form that carries all that a later check
 * needs. Hashing draws a salt, derives the key and joins scheme, iterations, salt and key with
 * "$"; parsing splits and decodes that text again; verifying repeats the derivation with the
 * parsed values and compares. The raw bytes travel in std::string, so they may hold zero bytes and
 * must be handled by size.
 */
#include "admin/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>
#include <vector>

namespace corvalo::admin {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// `length` sets how many bytes come out; a new hash takes 32, a check takes as many as the stored
// hash has.
std::string Derive(std::string_view password, std::string_view salt, int32_t iterations, size_t length) {
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), Bytes(salt), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return out;
}

std::string Encode(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the terminating zero that
  // EVP_EncodeBlock writes. 16 bytes of salt need 4 * 6 + 1 = 25, and the resize below leaves 24.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> Decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock tolerates blanks around its input, so each character is checked here first;
  // "=" passes only in the last two places.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    const bool padding = c == '=' && i + 2 >= text.size();
    if (!alphabet && !padding) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(text), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes that padding stands for.
  size_t length = static_cast<size_t>(n);
  // 24 characters ending in "==" decode to 18 bytes, of which the two padding ones are dropped,
  // leaving 16.
  if (text.back() == '=') --length;
  if (text[text.size() - 2] == '=') --length;
  out.resize(length);
  return out;
}

}  // namespace

std::string HashPassword(std::string_view password, int32_t iterations) {
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("the system's random generator failed");
  const std::string salt_bytes(reinterpret_cast<const char*>(salt), sizeof salt);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Encode(salt_bytes) + "$" +
         Encode(Derive(password, salt_bytes, iterations, 32));
}

std::optional<PasswordHash> ParsePasswordHash(std::string_view text) {
  std::vector<std::string_view> parts;
  // Empty pieces are kept, so a doubled "$" raises the number of parts and fails the test for
  // four. Base64 has no "$", so the separator can't occur within salt or hash.
  for (size_t start = 0;;) {
    size_t cut = text.find('$', start);
    parts.push_back(text.substr(start, cut == std::string_view::npos ? cut : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  if (parts.size() != 4 || parts[0] != kScheme) return std::nullopt;
  const std::string_view* iterations = &parts[1];
  const std::string_view* salt = &parts[2];
  const std::string_view* hash = &parts[3];
  PasswordHash parsed;
  auto [end, ec] = std::from_chars(iterations->data(), iterations->data() + iterations->size(), parsed.iterations);
  // The number must fill its whole part: "600000x" stops early and is refused.
  if (ec != std::errc() || end != iterations->data() + iterations->size() || parsed.iterations < 1 ||
      parsed.iterations > 10000000) {
    return std::nullopt;
  }
  auto salt_bytes = Decode(*salt);
  auto hash_bytes = Decode(*hash);
  // An empty salt is refused as well, since Decode returns nothing for empty text.
  if (!salt_bytes || !hash_bytes || hash_bytes->size() < 16 || hash_bytes->size() > 64) return std::nullopt;
  parsed.salt = std::move(*salt_bytes);
  parsed.hash = std::move(*hash_bytes);
  return parsed;
}

bool VerifyPassword(std::string_view password, const PasswordHash& stored) {
  const std::string derived = Derive(password, stored.salt, stored.iterations, stored.hash.size());
  // Both sides have the same length, because the derivation was asked for the stored hash's size.
  return CRYPTO_memcmp(derived.data(), stored.hash.data(), derived.size()) == 0;
}

}  // namespace corvalo::admin
