/*
 * Turns written addresses and networks into 16 bytes, and those into keys that can be compared as
 * text. IPv4 is carried inside IPv6 throughout, so one set of mask and key code serves both.
 * ParseAddressRange parses the address, widens an IPv4 prefix to 128-bit terms, then masks the
 * bytes to get the first and last address; AddressKey gives the key of a single address to compare
 * with those two.
 */
#include "store/schema/address_range.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "automation/ascii.h"

namespace corvalo::store {
namespace {

using Bytes = AddressBytes;

constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool IsMapped(const Bytes& bytes) { return std::memcmp(bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0; }

std::string Key(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (uint8_t byte : bytes) {
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0x0f];
  }
  return key;
}

// The mask of byte `i` under a prefix of `bits` on the 16 bytes.
uint8_t MaskOf(size_t i, int bits) {
  const int kept = bits - static_cast<int>(i) * 8;
  if (kept >= 8) return 0xff;
  if (kept <= 0) return 0;
  return static_cast<uint8_t>(0xff << (8 - kept));
}

std::optional<AddressRange> Refuse(std::string* why, std::string sentence) {
  if (why != nullptr) *why = std::move(sentence);
  return std::nullopt;
}

}  // namespace

std::optional<AddressBytes> ParseAddressBytes(std::string_view text, bool* written_as_v4) {
  if (text.empty() || text.size() > 45) return std::nullopt;  // INET6_ADDRSTRLEN - 1
  const std::string zero_ended(text);
  AddressBytes bytes{};
  in_addr v4{};
  if (::inet_pton(AF_INET, zero_ended.c_str(), &v4) == 1) {
    std::memcpy(bytes.data(), kMappedPrefix, sizeof kMappedPrefix);
    std::memcpy(bytes.data() + 12, &v4, 4);
    if (written_as_v4 != nullptr) *written_as_v4 = true;
    return bytes;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, zero_ended.c_str(), &v6) == 1) {
    std::memcpy(bytes.data(), &v6, 16);
    if (written_as_v4 != nullptr) *written_as_v4 = false;
    return bytes;
  }
  return std::nullopt;
}

std::string AddressText(const AddressBytes& bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsMapped(bytes)) {
    ::inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  }
  return text;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text, std::string* why) {
  const std::string_view item = automation::TrimBlanks(text);
  const std::string quoted = "\"" + std::string(item) + "\"";
  const size_t slash = item.find('/');
  const std::optional<Bytes> bytes = ParseAddressBytes(item.substr(0, slash));
  if (!bytes) {
    return Refuse(why, quoted + " is not an IPv4 or IPv6 address nor a network such as 10.0.0.0/8.");
  }
  // A mapped address is written as IPv4, so its prefix counts IPv4 bits.
  const bool written_v4 = item.substr(0, slash).find(':') == std::string_view::npos;
  int bits = 128;
  if (slash != std::string_view::npos) {
    const int widest = written_v4 ? 32 : 128;
    const std::optional<int> prefix = automation::ParseWholeNumber<int>(item.substr(slash + 1));
    if (!prefix || *prefix < 0 || *prefix > widest) {
      return Refuse(why, quoted + " has a prefix that is not a whole number from 0 to " + std::to_string(widest) + ".");
    }
    bits = written_v4 ? *prefix + 96 : *prefix;
  }
  Bytes first = *bytes;
  Bytes last = *bytes;
  bool host_bits = false;
  for (size_t i = 0; i < first.size(); ++i) {
    const uint8_t mask = MaskOf(i, bits);
    host_bits = host_bits || (first[i] & ~mask) != 0;
    first[i] = static_cast<uint8_t>(first[i] & mask);
    last[i] = static_cast<uint8_t>(last[i] | ~mask);
  }
  // A mapped network of at least 96 bits is an IPv4 one.
  const bool v4 = IsMapped(first) && bits >= 96;
  const std::string prefix_text = bits == 128 ? "" : "/" + std::to_string(v4 ? bits - 96 : bits);
  if (host_bits) {
    return Refuse(why,
                  quoted + " has bits set past its prefix; the network is " + AddressText(first) + prefix_text + ".");
  }
  return AddressRange{AddressText(first) + prefix_text, Key(first), Key(last)};
}

std::optional<std::string> AddressKey(std::string_view address) {
  const std::optional<Bytes> bytes = ParseAddressBytes(address);
  if (!bytes) return std::nullopt;
  return Key(*bytes);
}

}  // namespace corvalo::store
