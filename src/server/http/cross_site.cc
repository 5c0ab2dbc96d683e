/*
 * Decides from a request's own headers whether to treat it as coming from another site, and
 * returns the header that says so as text for the log. CrossSiteEvidence asks Sec-Fetch-Site first
 * and turns to Origin only when that header is absent. Origin is then cut into scheme, host and
 * port and held against the Host header. Nothing is kept between calls.
 */
#include "server/http/cross_site.h"

#include "automation/ascii.h"

namespace corvalo::server {
namespace {

using automation::EqualsIgnoringCase;

constexpr size_t kLongestEvidence = 120;

struct Authority {
  std::string_view host;
  std::string_view port;  // "" when none is written
};

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt when malformed.
std::optional<Authority> SplitAuthority(std::string_view text) {
  Authority authority;
  size_t port_colon = std::string_view::npos;
  if (text.starts_with('[')) {
    // The brackets stay part of the host, so "[::1]:8080" gives host "[::1]" and port "8080", and
    // the colons inside the address are not taken for the one before the port.
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    authority.host = text.substr(0, close + 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      port_colon = close + 1;
    }
  } else {
    port_colon = text.find(':');
    authority.host = text.substr(0, port_colon);
  }
  if (port_colon != std::string_view::npos) {
    authority.port = text.substr(port_colon + 1);
    if (!automation::ParseWholeNumber<uint16_t>(authority.port)) return std::nullopt;
  }
  if (authority.host.empty()) return std::nullopt;
  return authority;
}

std::string_view PortOrDefault(std::string_view port, bool https) {
  if (!port.empty()) return port;
  return https ? "443" : "80";
}

// Ports compare as numbers once the scheme's default is filled in: over TLS, an origin without a
// port matches a Host ending in ":443". An origin of "null" is too short to hold the scheme, so it
// does not match.
bool NamesThisSite(std::string_view origin, std::string_view host_header, bool https) {
  const std::string_view scheme = https ? "https://" : "http://";
  if (origin.size() <= scheme.size() || !EqualsIgnoringCase(origin.substr(0, scheme.size()), scheme)) return false;
  std::optional<Authority> theirs = SplitAuthority(origin.substr(scheme.size()));
  std::optional<Authority> ours = SplitAuthority(automation::TrimBlanks(host_header));
  if (!theirs || !ours) return false;
  return EqualsIgnoringCase(theirs->host, ours->host) &&
         automation::ParseWholeNumber<uint16_t>(PortOrDefault(theirs->port, https)) ==
             automation::ParseWholeNumber<uint16_t>(PortOrDefault(ours->port, https));
}

std::string Evidence(std::string_view header, std::string_view value) {
  std::string text(header);
  text += ": ";
  text += value.substr(0, kLongestEvidence);
  return text;
}

// Tells an empty header from a missing one, which Header() reports alike as "". An empty
// Sec-Fetch-Site therefore counts as evidence instead of falling through to Origin.
bool HasHeader(const HttpRequest& request, std::string_view name) {
  for (const HttpHeader& header : request.headers) {
    if (EqualsIgnoringCase(header.name, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> CrossSiteEvidence(const HttpRequest& request, bool https) {
  if (HasHeader(request, "Sec-Fetch-Site")) {
    const std::string_view site = automation::TrimBlanks(request.Header("Sec-Fetch-Site"));
    if (EqualsIgnoringCase(site, "same-origin") || EqualsIgnoringCase(site, "none")) return std::nullopt;
    return Evidence("Sec-Fetch-Site", site);
  }
  if (HasHeader(request, "Origin")) {
    const std::string_view origin = automation::TrimBlanks(request.Header("Origin"));
    if (NamesThisSite(origin, request.Header("Host"), https)) return std::nullopt;
    return Evidence("Origin", origin);
  }
  return std::nullopt;
}

}  // namespace corvalo::server
