// Reading the Cookie request header.
#ifndef CORVALO_SERVER_HTTP_COOKIES_H_
#define CORVALO_SERVER_HTTP_COOKIES_H_

#include <string_view>
#include <vector>

#include "server/http/http_message.h"

namespace corvalo::server {

// Every value of cookie `name` in the request's Cookie headers, in the order
// sent (a browser may send one name twice, for two paths). Names compare
// exactly; blanks around pairs are ignored; the views point into `request`.
std::vector<std::string_view> CookieValues(const HttpRequest& request, std::string_view name);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_COOKIES_H_
