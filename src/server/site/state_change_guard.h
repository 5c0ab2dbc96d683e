// The guard in front of every request that changes state: the login and
// logout, the administration forms, and the chat's actions and room entry.
//
// Each function answers the request itself when it refuses it, with a short
// page, and returns true; the caller then does nothing more. A refusal
// changes nothing: it comes before the page looks at the database.
#ifndef CORVALO_SERVER_SITE_STATE_CHANGE_GUARD_H_
#define CORVALO_SERVER_SITE_STATE_CHANGE_GUARD_H_

#include "server/http/http_page_context.h"

namespace corvalo::server {

// 403 and one log line when a browser says the request comes from another
// site (cross_site.h), judged with the scheme the visitor used.
bool RefusedAsCrossSite(HttpPageContext& page);

// 405 with "Allow: POST" for any method but POST: an action that changes
// state is never a link to follow or a page to prefetch.
bool RefusedUnlessPosted(HttpPageContext& page);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_STATE_CHANGE_GUARD_H_
