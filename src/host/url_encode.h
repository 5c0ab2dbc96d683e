// Percent-encoding of text placed inside a URL.
#ifndef CORVALO_HOST_URL_ENCODE_H_
#define CORVALO_HOST_URL_ENCODE_H_

#include <string>
#include <string_view>

namespace corvalo::host {

// Every byte other than the unreserved characters (ASCII letters, digits,
// "-", ".", "_", "~") becomes "%XX" with upper-case hex digits; UTF-8 text
// is encoded byte by byte. The result needs no further encoding inside an
// HTML attribute or a query component.
std::string PercentEncode(std::string_view text);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_URL_ENCODE_H_
