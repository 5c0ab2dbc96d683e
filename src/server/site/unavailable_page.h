// What the site answers while its database cannot be reached.
//
// The site's own pages (the lobby, the login, the administration) answer a
// plain page that says "The chat is unavailable, try again shortly", status
// 503 with Retry-After, and never the numbered error behind it: that goes to
// the log. The chat page keeps its own answer to a database it cannot open.
//
// A host that starts before its database answers serves the waiting routes
// (AddWaitingRoutes) until the site is ready (cli serve): /healthz "ok",
// /readyz 503 "not ready", /chat the chat's own "Base de donnée
// indisponible.", every other path (/metrics and the images too) the
// unavailable page.
#ifndef CORVALO_SERVER_SITE_UNAVAILABLE_PAGE_H_
#define CORVALO_SERVER_SITE_UNAVAILABLE_PAGE_H_

#include <string_view>

#include "server/http/http_message.h"
#include "server/http/router.h"

namespace corvalo::server {

inline constexpr std::string_view kUnavailableText = "The chat is unavailable, try again shortly";

// Replaces whatever `response` held by the unavailable page.
void SetUnavailablePage(HttpResponse& response);

// Adds the waiting routes above, all of them blocking but /healthz, so a
// router that hands over (Router::HandOver) never runs a page inline.
void AddWaitingRoutes(Router& router);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_UNAVAILABLE_PAGE_H_
