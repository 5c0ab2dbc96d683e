// Guards how a ban's address is read: each way of writing one address or
// network comes to one canonical text and one range of keys, the IPv4-mapped
// form included, and anything else is refused with the reason.
#include "store/schema/address_range.h"

#include <gtest/gtest.h>

namespace corvalo::store {
namespace {

// Feeds address texts to the parser and compares the canonical text and the first and last key of
// the range it returns, then checks that single-address keys agree across notations. A second test
// covers the texts the parser turns down and the reason it hands back.
TEST(AddressRangeTest, AddressesAndNetworksComeToOneText) {
  const struct {
    const char* given;
    const char* text;
    const char* first;
    const char* last;
  } cases[] = {
      {"127.0.0.24", "127.0.0.24", "00000000000000000000ffff7f000018", "00000000000000000000ffff7f000018"},
      {"127.0.0.24 ", "127.0.0.24", "00000000000000000000ffff7f000018", "00000000000000000000ffff7f000018"},
      {"::ffff:127.0.0.23", "127.0.0.23", "00000000000000000000ffff7f000017", "00000000000000000000ffff7f000017"},
      {"127.0.0.0/8", "127.0.0.0/8", "00000000000000000000ffff7f000000", "00000000000000000000ffff7fffffff"},
      {"192.0.2.7/32", "192.0.2.7", "00000000000000000000ffffc0000207", "00000000000000000000ffffc0000207"},
      {"0.0.0.0/0", "0.0.0.0/0", "00000000000000000000ffff00000000", "00000000000000000000ffffffffffff"},
      {"::ffff:10.0.0.0/104", "10.0.0.0/8", "00000000000000000000ffff0a000000", "00000000000000000000ffff0affffff"},
      {"2001:DB8:0:0::1", "2001:db8::1", "20010db8000000000000000000000001", "20010db8000000000000000000000001"},
      {"2001:db8::/32", "2001:db8::/32", "20010db8000000000000000000000000", "20010db8ffffffffffffffffffffffff"},
      {"2001:db8::/33", "2001:db8::/33", "20010db8000000000000000000000000", "20010db87fffffffffffffffffffffff"},
  };
  for (const auto& c : cases) {
    const std::optional<AddressRange> range = ParseAddressRange(c.given);
    // Stops the test here, because the lines below dereference the range.
    ASSERT_TRUE(range) << c.given;
    EXPECT_EQ(range->text, c.text) << c.given;
    EXPECT_EQ(range->first, c.first) << c.given;
    EXPECT_EQ(range->last, c.last) << c.given;
    EXPECT_EQ(ParseAddressRange(range->text)->text, range->text) << "the canonical text reads as itself";
  }
  EXPECT_EQ(AddressKey("::ffff:127.0.0.1"), AddressKey("127.0.0.1"));
  // ParseAddressRange takes the same trailing blank in a ban, as the second case above shows.
  EXPECT_EQ(AddressKey("127.0.0.1 "), std::nullopt) << "an address of a request has no blanks";
}

TEST(AddressRangeTest, AnythingElseIsRefusedWithItsReason) {
  const struct {
    const char* given;
    const char* reason;
  } cases[] = {
      {"", "is not an IPv4 or IPv6 address"},
      {"localhost", "is not an IPv4 or IPv6 address"},
      {"127.0.0", "is not an IPv4 or IPv6 address"},
      {"127.0.0.256", "is not an IPv4 or IPv6 address"},
      {"127.0.0.1 127.0.0.2", "is not an IPv4 or IPv6 address"},
      {"127.0.0.0/33", "a whole number from 0 to 32"},
      {"127.0.0.0/", "a whole number from 0 to 32"},
      {"127.0.0.0/x", "a whole number from 0 to 32"},
      {"2001:db8::/129", "a whole number from 0 to 128"},
      {"127.0.0.1/8", "bits set past its prefix; the network is 127.0.0.0/8"},
      {"2001:db8::1/32", "the network is 2001:db8::/32"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseAddressRange(c.given, &why)) << c.given;
    // Looks for a part of the message only, so the words around it may change.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.given << ": " << why;
  }
}

}  // namespace
}  // namespace corvalo::store
