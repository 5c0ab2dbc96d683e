// Base64url without padding (RFC 4648 section 5), for values that travel in
// cookies and form fields.
#ifndef CORVALO_HOST_BASE64URL_H_
#define CORVALO_HOST_BASE64URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace corvalo::host {

std::string Base64UrlEncode(std::string_view bytes);

// nullopt for any character outside the alphabet, for padding, for a length
// no encoding produces, or for unused low bits that are not zero: every byte
// string has exactly one accepted encoding.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_BASE64URL_H_
