// Client addresses as the bans and the limits keep them.
//
// An address is kept as its key: the 32 lower-case hex digits of its 16
// bytes, an IPv4 address mapped into IPv6 (::ffff:a.b.c.d), so that an IPv4
// address has one key however it was written, and a network is the keys
// from its first to its last, compared as text (same length, digits and
// a-f only, so every collation orders them alike).
#ifndef CORVALO_STORE_SCHEMA_ADDRESS_RANGE_H_
#define CORVALO_STORE_SCHEMA_ADDRESS_RANGE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalo::store {

// A ban's address or network.
struct AddressRange {
  std::string text;   // canonical: "192.0.2.7", "10.0.0.0/8", "2001:db8::/32"
  std::string first;  // the key of its first address
  std::string last;   // the key of its last address
};

// Parses an IPv4 or IPv6 address, or a network of either in CIDR form
// ("10.0.0.0/8"); an IPv4-mapped IPv6 address reads as IPv4 (with its
// prefix less 96 when at least 96). Blanks around it are trimmed. A network
// with bits set past its prefix is refused, as is anything else; `why`, when
// given, then says why in a sentence for the operator.
std::optional<AddressRange> ParseAddressRange(std::string_view text, std::string* why = nullptr);

// One address as 16 bytes, an IPv4 one mapped into IPv6 (::ffff:a.b.c.d).
using AddressBytes = std::array<uint8_t, 16>;

// Parses one IPv4 or IPv6 address (no prefix, no blanks); `written_as_v4`,
// when given, says whether it was written as IPv4. nullopt when it is none.
std::optional<AddressBytes> ParseAddressBytes(std::string_view text, bool* written_as_v4 = nullptr);

// The address as text: IPv4 dotted when mapped, else IPv6's shortest form.
std::string AddressText(const AddressBytes& bytes);

// The key of one address (no prefix); nullopt when `address` is not one.
std::optional<std::string> AddressKey(std::string_view address);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_ADDRESS_RANGE_H_
