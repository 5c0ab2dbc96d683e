// The site's one-paragraph refusal pages: a sign-in link that is not valid,
// a room that does not exist. The paragraph is HTML, written as it is.
#ifndef CORVALO_SERVER_SITE_SHORT_PAGE_H_
#define CORVALO_SERVER_SITE_SHORT_PAGE_H_

#include <string_view>

#include "server/http/http_page_context.h"

namespace corvalo::server {

// Sets `status` and writes the page, after whatever the page already holds.
// `paragraph` must already be safe HTML.
void WriteShortPage(HttpPageContext& page, int status, std::string_view paragraph);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_SHORT_PAGE_H_
