// The colour values a configuration may give the colour table: "#rrggbb"
// or one of the colour names every browser knows (CSS Color Module Level 4,
// "darkgreen", "rebeccapurple"; any case).
#ifndef CORVALO_SERVER_CONFIG_COLOR_NAMES_H_
#define CORVALO_SERVER_CONFIG_COLOR_NAMES_H_

#include <string_view>

namespace corvalo::server {

bool IsColorValue(std::string_view value);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_CONFIG_COLOR_NAMES_H_
