// Whether a browser says a request comes from another site.
//
// A page elsewhere can make a visitor's browser post to this site, cookies
// and all; the browser then says so. Sec-Fetch-Site, when present, decides:
// "same-origin" (a page of this site) and "none" (typed, a bookmark) are
// this site, anything else ("same-site", "cross-site") is not. Without it,
// an Origin header decides: it must name this site, with the scheme the
// visitor used and the host and port the Host header names. A request with
// neither header is no browser's cross-site request (scripts, load
// generators, old browsers) and is taken as it comes.
#ifndef CORVALO_SERVER_HTTP_CROSS_SITE_H_
#define CORVALO_SERVER_HTTP_CROSS_SITE_H_

#include <optional>
#include <string>

#include "server/http/http_message.h"

namespace corvalo::server {

// nullopt when the request may change state; else what gave it away, for
// the log ("Sec-Fetch-Site: cross-site", "Origin: https://elsewhere.example"),
// cut to a sensible length. `https` says whether the visitor's connection
// used TLS (see trusted_proxies.h).
std::optional<std::string> CrossSiteEvidence(const HttpRequest& request, bool https);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_CROSS_SITE_H_
