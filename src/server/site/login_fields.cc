/*
 * Decides whether an identity may enter the lobby and whether a signed link may bring one in. Both
 * ways end in LoginRefusal, which runs the names and the e-mail through the text checks; these
 * reject malformed UTF-8 first, because CodePoints decodes without checking. HandoffRefusal
 * rebuilds the signed text and compares signatures before it looks at the expiry, the next path
 * and the fields. No state is kept between calls, and a refusal comes back as text, nullopt
 * meaning accepted.
 */
#include "server/site/login_fields.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>

#include "automation/ascii.h"
#include "automation/utf8.h"
#include "store/schema/name_key.h"
#include "store/schema/schema.h"

namespace corvalo::server {
namespace {

// Compared with Utf8Length, not with size(), which counts bytes.
constexpr size_t kLongest = static_cast<size_t>(store::kTextColumnLength);

// The code points of well-formed UTF-8, one at a time.
class CodePoints {
 public:
  // Keeps a view, so the text must outlive this object. It must have passed IsValidUtf8: Next
  // takes the length from the lead byte and reads that many bytes without a bounds check.
  explicit CodePoints(std::string_view text) : text_(text) {}
  bool Next(uint32_t* code) {
    if (at_ >= text_.size()) return false;
    const auto lead = static_cast<unsigned char>(text_[at_]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // C3 A9 the lead gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text_[at_ + i]) & 0x3Fu);
    at_ += length;
    *code = value;
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

bool IsControlOrInvisible(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||  // C0, DEL, C1
         c == 0x061C ||                           // Arabic letter mark
         (c >= 0x200B && c <= 0x200F) ||          // zero-width characters, LRM, RLM
         (c >= 0x2028 && c <= 0x202E) ||          // line and paragraph separators, embeddings, overrides
         (c >= 0x2060 && c <= 0x2064) ||          // word joiner, invisible operators
         (c >= 0x2066 && c <= 0x2069) ||          // isolates
         c == 0xFEFF;                             // byte-order mark, zero-width no-break space
}

bool IsBlank(uint32_t c) {
  // Tab and line feed are absent because IsShowableText has refused them as controls before
  // IsBlank is asked.
  return c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool IsShowableText(std::string_view text) {
  if (!automation::IsValidUtf8(text)) return false;
  CodePoints points(text);
  for (uint32_t c = 0; points.Next(&c);) {
    if (IsControlOrInvisible(c)) return false;
  }
  return true;
}

bool IsPlainEmailAddress(std::string_view text) {
  if (!IsShowableText(text) || automation::Utf8Length(text) > kLongest) return false;
  const size_t at = text.find('@');
  // Refuses an '@' at either end. Empty text has no '@' and fails here too, so LoginRefusal asks
  // only about an e-mail that was given.
  if (at == 0 || at == std::string_view::npos || at + 1 == text.size()) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  constexpr std::string_view kSpecials = "?&,;:<>()[]%#\\\"'`";
  if (text.find_first_of(kSpecials) != std::string_view::npos) return false;
  CodePoints points(text);
  for (uint32_t c = 0; points.Next(&c);) {
    if (IsBlank(c)) return false;
  }
  return true;
}

std::optional<std::string> LoginRefusal(const LoginFields& fields) {
  const struct {
    const char* label;
    const std::string& value;
  } names[] = {{"User name", fields.user_name}, {"First name", fields.first_name}, {"Last name", fields.last_name}};
  for (const auto& name : names) {
    // Checked before the length, so Utf8Length gets well-formed text here. An empty name passes
    // both tests; an empty user name is refused after the loop.
    if (!IsShowableText(name.value)) {
      return std::string(name.label) +
             " holds something that is not text: bytes that are not UTF-8, or a control "
             "or invisible character.";
    }
    if (automation::Utf8Length(name.value) > kLongest) return std::string(name.label) + " is too long.";
  }
  if (fields.user_name.empty()) return "Give a user name.";
  // Names are compared by their keys; a name of blanks only has none.
  if (store::NameKey(fields.user_name).empty()) return "User name is blank; give a name with letters or digits.";
  if (!fields.email.empty()) {
    if (automation::Utf8Length(fields.email) > kLongest) return "E-mail is too long.";
    if (!IsPlainEmailAddress(fields.email)) {
      return "E-mail must be one plain address, such as name@example.org: one @, no blanks, no quotes and none "
             "of ? & , ; : < > ( ) [ ] % # \\.";
    }
  }
  return std::nullopt;
}

std::string HandoffSignedText(const HandoffLink& link) {
  const LoginFields& f = link.fields;
  // Labels, order and line feeds must match the signer's byte for byte, or the signatures differ.
  return "user=" + f.user_name + "\nfirst=" + f.first_name + "\nlast=" + f.last_name + "\nemail=" + f.email +
         "\nexpires=" + link.expires + "\nnext=" + link.next;
}

bool IsLocalPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // Browsers take "//host" and "/\host" for an address on another host.
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return false;
  for (char c : path) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c <= ' ' || c >= 0x7F) return false;
  }
  return true;
}

namespace {

std::optional<std::array<unsigned char, 32>> FromHex(std::string_view hex) {
  std::array<unsigned char, 32> bytes{};
  if (hex.size() != bytes.size() * 2) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit(hex[2 * i]);
    const int low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "4f" gives 4 * 16 + 15 = 79.
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace

std::optional<std::string> HandoffRefusal(const HandoffLink& link, std::string_view key, int64_t now) {
  const std::optional<std::array<unsigned char, 32>> given = FromHex(link.sig);
  if (!given) return "the signature is missing or not 64 hex digits";
  const std::string text = HandoffSignedText(link);
  std::array<unsigned char, 32> expected{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
           text.size(), expected.data(), &size) == nullptr ||
      size != expected.size()) {
    return "the signature could not be computed";
  }
  // Compared in constant time: how much of a forged signature matched says nothing.
  if (CRYPTO_memcmp(expected.data(), given->data(), expected.size()) != 0) return "the signature does not match";
  // The signature has matched by now, so the refusals below concern a link made with the key.
  const std::optional<int64_t> expires = automation::ParseWholeNumber<int64_t>(link.expires);
  if (!expires) return "expires is not a number of seconds";
  if (*expires <= now) return "the link expired " + std::to_string(now - *expires) + " seconds ago";
  // With now = 1000, a link expiring at 1000 has already run out, one at 4600 is accepted and one
  // at 4601 is refused.
  if (*expires - now > kLongestHandoffSeconds) return "the link expires more than an hour ahead";
  if (!link.next.empty() && !IsLocalPath(link.next)) return "next is not a path of this site";
  if (std::optional<std::string> refusal = LoginRefusal(link.fields)) return "its fields are refused: " + *refusal;
  return std::nullopt;
}

}  // namespace corvalo::server
