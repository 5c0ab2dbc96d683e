// Whom the site believes about its visitors: the proxies in front of it.
//
// Behind a reverse proxy every request comes from the proxy's address, and
// only the proxy knows the visitor's address (X-Forwarded-For) and whether
// the visitor used https (X-Forwarded-Proto). Anyone can send those headers,
// so they count only on a request whose peer is one of the configured
// `trusted_proxies`; from anyone else they are ignored.
#ifndef CORVALO_SERVER_HTTP_TRUSTED_PROXIES_H_
#define CORVALO_SERVER_HTTP_TRUSTED_PROXIES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/http_message.h"

namespace corvalo::server {

class TrustedProxies {
 public:
  // No proxy is trusted.
  TrustedProxies() = default;

  // "10.0.0.0/8, 192.0.2.7, fd00::/8": IPv4 or IPv6 networks in CIDR form,
  // a bare address being a network of one, separated by commas, blanks
  // allowed; "" trusts none. nullopt when an item is not one of these.
  static std::optional<TrustedProxies> Parse(std::string_view list);

  // Whether `address` (an IP address as text; an IPv4 address also in its
  // IPv6-mapped form) lies in one of the networks.
  bool Contains(std::string_view address) const;
  bool empty() const { return networks_.empty(); }

 private:
  struct Network {
    std::array<uint8_t, 16> bytes{};  // IPv4 as IPv6-mapped
    int prefix = 0;                   // bits, counted on the 16 bytes
  };
  std::vector<Network> networks_;
};

// The visitor as the site sees it.
struct ClientView {
  std::string address;  // the visitor's IP address as text
  bool https = false;   // the visitor's connection to the front proxy used TLS
};

// From a peer that is not trusted: the peer's address, and no https (this
// host speaks plain HTTP). From a trusted one: walking X-Forwarded-For (every
// such header, in order) from the right, the first address that is not
// itself trusted, or the left-most when all are; an item that is not an IP
// address ends the walk at the hop that reported it. https when the
// right-most X-Forwarded-Proto value, the one the proxy wrote, is "https".
// Addresses come back in their canonical text ("::ffff:192.0.2.1" reads as
// "192.0.2.1"), so that one visitor has one text.
ClientView ViewOfClient(const HttpRequest& request, const TrustedProxies& proxies);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_TRUSTED_PROXIES_H_
