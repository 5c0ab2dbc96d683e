#include "host/signed_token.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include "automation/ascii.h"
#include "host/base64url.h"

namespace corvalo::host {
namespace {

using Mac = std::array<unsigned char, 32>;

// Far above any token this system issues; cheap refusal of junk.
constexpr size_t kMaxTokenSize = 8192;

Mac Hmac(const unsigned char* key, size_t key_size, std::string_view data) {
  Mac mac{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key, static_cast<int>(key_size), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), mac.data(), &size) == nullptr ||
      size != mac.size()) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return mac;
}

void AppendNumber(std::string& out, uint64_t n) {
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, result.ptr);
}

// Reads decimal digits up to ':' at `pos`; advances past the ':'.
std::optional<uint64_t> ReadNumber(std::string_view text, size_t& pos) {
  size_t colon = text.find(':', pos);
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<uint64_t> n = automation::ParseWholeNumber<uint64_t>(text.substr(pos, colon - pos));
  if (n) pos = colon + 1;
  return n;
}

}  // namespace

// An HMAC-SHA256 context holding the key; never used itself, only copied,
// so that several threads may use one at once. Each thread keeps its copies
// of the last few signers it used and starts them again for each MAC: a
// copy made per MAC was the largest part of checking a session cookie.
struct TokenSigner::KeyedMac {
  explicit KeyedMac(const Mac& key) : id(next_id.fetch_add(1, std::memory_order_relaxed)) {
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac == nullptr) throw std::runtime_error("HMAC is not available");
    context = EVP_MAC_CTX_new(hmac);
    EVP_MAC_free(hmac);  // the context holds its own reference
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (context == nullptr || EVP_MAC_init(context, key.data(), key.size(), params) != 1) {
      EVP_MAC_CTX_free(context);
      throw std::runtime_error("HMAC-SHA256 failed");
    }
  }
  ~KeyedMac() { EVP_MAC_CTX_free(context); }
  KeyedMac(const KeyedMac&) = delete;
  KeyedMac& operator=(const KeyedMac&) = delete;

  Mac Of(std::string_view data) const {
    Mac mac{};
    size_t size = 0;
    EVP_MAC_CTX* copy = ThreadCopy();
    // Without a key, init starts the copy again from the key it holds.
    const bool done = copy != nullptr && EVP_MAC_init(copy, nullptr, 0, nullptr) == 1 &&
                      EVP_MAC_update(copy, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
                      EVP_MAC_final(copy, mac.data(), &size, mac.size()) == 1 && size == mac.size();
    if (!done) throw std::runtime_error("HMAC-SHA256 failed");
    return mac;
  }

  // This thread's copy of `context`, made on its first use here. Copies are
  // known by the signer's id, never reused, so a signer made where an old
  // one was never finds the old one's key.
  EVP_MAC_CTX* ThreadCopy() const {
    struct Copy {
      uint64_t id = 0;
      EVP_MAC_CTX* context = nullptr;
    };
    struct Copies {
      std::array<Copy, 4> held;
      size_t next = 0;
      ~Copies() {
        for (Copy& copy : held) EVP_MAC_CTX_free(copy.context);
      }
    };
    thread_local Copies copies;
    for (Copy& copy : copies.held) {
      if (copy.id == id && copy.context != nullptr) return copy.context;
    }
    Copy& slot = copies.held[copies.next];
    copies.next = (copies.next + 1) % copies.held.size();
    EVP_MAC_CTX_free(slot.context);
    slot = {id, EVP_MAC_CTX_dup(context)};
    return slot.context;
  }

  static inline std::atomic<uint64_t> next_id{1};
  const uint64_t id;
  EVP_MAC_CTX* context = nullptr;
};

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TokenSigner::TokenSigner(std::string_view secret, std::string_view purpose) {
  std::string label = "corvalo token key\n";
  label += purpose;
  Mac key = Hmac(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), label);
  mac_ = std::make_shared<const KeyedMac>(key);
  OPENSSL_cleanse(key.data(), key.size());
}

TokenSigner::~TokenSigner() = default;

std::string TokenSigner::Sign(const TokenFields& fields, int64_t expires_at) const {
  std::string payload;
  size_t size = 24;
  for (const std::string& f : fields) size += f.size() + 12;
  payload.reserve(size);
  // Expiries before 1970 make no sense; they sign as 0, which never verifies.
  AppendNumber(payload, expires_at < 0 ? 0 : static_cast<uint64_t>(expires_at));
  payload += ':';
  for (const std::string& f : fields) {
    AppendNumber(payload, f.size());
    payload += ':';
    payload += f;
  }
  Mac mac = mac_->Of(payload);
  std::string token = Base64UrlEncode(payload);
  token += '.';
  token += Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
  return token;
}

std::optional<TokenFields> TokenSigner::Verify(std::string_view token, int64_t now) const {
  if (token.size() > kMaxTokenSize) return std::nullopt;
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::optional<std::string> payload = Base64UrlDecode(token.substr(0, dot));
  std::optional<std::string> mac = Base64UrlDecode(token.substr(dot + 1));
  if (!payload || !mac || mac->size() != Mac().size()) return std::nullopt;
  Mac expected = mac_->Of(*payload);
  if (CRYPTO_memcmp(expected.data(), mac->data(), expected.size()) != 0) return std::nullopt;

  // The MAC holds, so the payload is one this signer wrote; parse it strictly anyway.
  size_t pos = 0;
  std::optional<uint64_t> expires_at = ReadNumber(*payload, pos);
  if (!expires_at || now < 0 || static_cast<uint64_t>(now) >= *expires_at) return std::nullopt;
  TokenFields fields;
  while (pos < payload->size()) {
    std::optional<uint64_t> length = ReadNumber(*payload, pos);
    if (!length || *length > payload->size() - pos) return std::nullopt;
    fields.emplace_back(payload->substr(pos, static_cast<size_t>(*length)));
    pos += static_cast<size_t>(*length);
  }
  return fields;
}

}  // namespace corvalo::host
