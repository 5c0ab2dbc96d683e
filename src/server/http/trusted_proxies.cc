/*
 * Decides which address and scheme a request is credited with when proxies may stand in front of
 * the host. Parse turns the configured list into networks of 16 address bytes and a bit count, and
 * Contains tests an address against them. ViewOfClient starts from the peer and reads the
 * forwarding headers only if that peer is in the list. IPv4 and IPv6 share one form, so a single
 * comparison serves both.
 */
#include "server/http/trusted_proxies.h"

#include <algorithm>
#include <cstring>

#include "automation/ascii.h"
#include "store/schema/address_range.h"

namespace corvalo::server {
namespace {

using Bytes = store::AddressBytes;

// Compares whole bytes first, then the remaining bits. An IPv4 /12 is stored as 108 bits: 13 whole
// bytes and 4 bits, giving the mask 0xf0.
bool InNetwork(const Bytes& address, const Bytes& network, int prefix) {
  const int whole = prefix / 8;
  if (std::memcmp(address.data(), network.data(), static_cast<size_t>(whole)) != 0) return false;
  const int rest = prefix % 8;
  // Needed for more than speed: a prefix of 128 gives 16 whole bytes, and there is no byte at
  // index 16 to read.
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (address[static_cast<size_t>(whole)] & mask) == (network[static_cast<size_t>(whole)] & mask);
}

// The items of comma-separated header values, over every header of that name.
std::vector<std::string_view> ListItems(const HttpRequest& request, std::string_view name) {
  std::vector<std::string_view> items;
  for (const HttpHeader& header : request.headers) {
    if (!automation::EqualsIgnoringCase(header.name, name)) continue;
    std::string_view rest = header.value;
    for (;;) {
      const size_t comma = rest.find(',');
      // The items are views of the header values and must not outlive the request. Empty items are
      // kept, so "a,,b" yields three.
      items.push_back(automation::TrimBlanks(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

}  // namespace

std::optional<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies proxies;
  if (automation::TrimBlanks(list).empty()) return proxies;
  for (;;) {
    const size_t comma = list.find(',');
    std::string_view item = automation::TrimBlanks(list.substr(0, comma));
    const size_t slash = item.find('/');
    bool is_v4 = false;
    std::optional<Bytes> bytes = store::ParseAddressBytes(item.substr(0, slash), &is_v4);
    if (!bytes) return std::nullopt;
    const int widest = is_v4 ? 32 : 128;
    int prefix = widest;
    if (slash != std::string_view::npos) {
      std::optional<int> bits = automation::ParseWholeNumber<int>(item.substr(slash + 1));
      // The limit is the width of the address as written, so "/64" is refused on an IPv4 address
      // before the shift by 96 below.
      if (!bits || *bits < 0 || *bits > widest) return std::nullopt;
      prefix = *bits;
    }
    proxies.networks_.push_back({*bytes, is_v4 ? prefix + 96 : prefix});
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return proxies;
}

bool TrustedProxies::Contains(std::string_view address) const {
  std::optional<Bytes> bytes = store::ParseAddressBytes(address);
  if (!bytes) return false;
  return std::any_of(networks_.begin(), networks_.end(),
                     [&](const Network& network) { return InNetwork(*bytes, network.bytes, network.prefix); });
}

ClientView ViewOfClient(const HttpRequest& request, const TrustedProxies& proxies) {
  ClientView view;
  std::optional<Bytes> peer = store::ParseAddressBytes(request.remote_address);
  view.address = peer ? store::AddressText(*peer) : std::string(request.remote_address);
  if (!peer || !proxies.Contains(request.remote_address)) return view;

  const std::vector<std::string_view> forwarded = ListItems(request, "X-Forwarded-For");
  for (auto hop = forwarded.rbegin(); hop != forwarded.rend(); ++hop) {
    std::optional<Bytes> address = store::ParseAddressBytes(*hop);
    if (!address) break;
    view.address = store::AddressText(*address);
    // Each hop vouches only for the one to its left. For "A, B, C" with only C trusted, the walk
    // takes C, then B, and stops there; A is whatever B claimed.
    if (!proxies.Contains(*hop)) break;
  }
  const std::vector<std::string_view> protos = ListItems(request, "X-Forwarded-Proto");
  view.https = !protos.empty() && automation::EqualsIgnoringCase(protos.back(), "https");
  return view;
}

}  // namespace corvalo::server
