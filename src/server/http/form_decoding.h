// Decoding of application/x-www-form-urlencoded text: query strings and the
// bodies of posted forms.
//
// Outside input: every byte sequence decodes to something and nothing throws
// except on memory exhaustion. A '%' not followed by two hex digits is kept
// as it is, so "100%" and "%zz" survive unchanged.
#ifndef CORVALO_SERVER_HTTP_FORM_DECODING_H_
#define CORVALO_SERVER_HTTP_FORM_DECODING_H_

#include <string>
#include <string_view>
#include <vector>

namespace corvalo::server {

struct FormField {
  std::string name;
  std::string value;
};

// One name or value: '+' is a blank and %XX is the byte XX.
std::string DecodeFormComponent(std::string_view text);

// A URL path segment: %XX is the byte XX, but '+' stays a '+'.
std::string DecodePathComponent(std::string_view text);

// Appends the fields of "a=1&b=2" to `out`, in order, decoded. A piece
// without '=' is a name with an empty value; empty pieces are skipped. With
// `fold_names` the names are lower-cased (ASCII) for lookups that ignore case.
void ParseFormEncoded(std::string_view text, bool fold_names, std::vector<FormField>& out);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_FORM_DECODING_H_
