// Guards whom the site believes about its visitors: the proxy list, and the
// visitor's address and scheme read from forwarded headers of trusted peers
// only.
#include "server/http/trusted_proxies.h"

#include <gtest/gtest.h>

namespace corvalo::server {
namespace {

TEST(TrustedProxiesTest, ParsesNetworksAndRefusesAnythingElse) {
  std::optional<TrustedProxies> proxies = TrustedProxies::Parse(" 10.0.0.0/8,192.0.2.7 , fd00::/8, 198.51.100.1/31");
  ASSERT_TRUE(proxies);
  struct Case {
    const char* address;
    bool trusted;
  } cases[] = {
      {"10.255.0.1", true},
      {"11.0.0.1", false},
      {"192.0.2.7", true},
      {"192.0.2.8", false},
      {"fd12::1", true},
      {"fe00::1", false},
      {"::ffff:10.1.2.3", true},
      {"198.51.100.0", true},
      {"198.51.100.2", false},
      {"not an address", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(proxies->Contains(c.address), c.trusted);
  }
  // An empty list is a valid one that trusts nobody, unlike the refusals below, which yield no
  // value at all.
  EXPECT_TRUE(TrustedProxies::Parse("")->empty());
  // One bad entry refuses the whole list, even between good ones, as the doubled comma shows. /33
  // and /129 are one past the longest prefix of IPv4 and IPv6.
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "10.0.0", "a.b.c.d", "10.0.0.1,,10.0.0.2",
                          "10.0.0.1 10.0.0.2", "10.0.0.0/-1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(TrustedProxies::Parse(bad));
  }
}

TEST(TrustedProxiesTest, TheVisitorIsTheRightMostAddressNotTrusted) {
  const TrustedProxies proxies = *TrustedProxies::Parse("10.0.0.0/8");
  struct Case {
    const char* peer;
    // Order matters: two X-Forwarded-For headers, whatever their case, read as one list.
    std::vector<HttpHeader> headers;
    const char* address;
    bool https;
  } cases[] = {
      {"192.0.2.1", {{"X-Forwarded-For", "198.51.100.9"}, {"X-Forwarded-Proto", "https"}}, "192.0.2.1", false},
      {"10.0.0.2", {}, "10.0.0.2", false},
      {"10.0.0.2", {{"X-Forwarded-For", "198.51.100.9"}, {"X-Forwarded-Proto", "https"}}, "198.51.100.9", true},
      {"10.0.0.2", {{"X-Forwarded-For", "203.0.113.1, 198.51.100.9, 10.0.0.3"}}, "198.51.100.9", false},
      {"10.0.0.2", {{"x-forwarded-for", "203.0.113.1"}, {"X-Forwarded-For", "10.0.0.5"}}, "203.0.113.1", false},
      {"10.0.0.2", {{"X-Forwarded-For", "10.0.0.7, 10.0.0.5"}}, "10.0.0.7", false},
      {"10.0.0.2", {{"X-Forwarded-For", "203.0.113.1, unknown, 10.0.0.5"}}, "10.0.0.5", false},
      {"10.0.0.2", {{"X-Forwarded-For", "::ffff:198.51.100.9"}}, "198.51.100.9", false},
      {"10.0.0.2", {{"X-Forwarded-Proto", "HTTPS"}}, "10.0.0.2", true},
      {"10.0.0.2", {{"X-Forwarded-Proto", "https, http"}}, "10.0.0.2", false},
      {"::ffff:192.0.2.1", {}, "192.0.2.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer + std::string(c.headers.empty() ? "" : " " + std::string(c.headers[0].value)));
    HttpRequest request;
    request.remote_address = c.peer;
    request.headers = c.headers;
    ClientView view = ViewOfClient(request, proxies);
    // Mapped IPv4 addresses come out in plain form, whether they were the peer's or a forwarded
    // one.
    EXPECT_EQ(view.address, c.address);
    EXPECT_EQ(view.https, c.https);
  }
}

}  // namespace
}  // namespace corvalo::server
