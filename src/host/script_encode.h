// Encoding of text placed inside a JavaScript string literal of a page.
#ifndef CORVALO_HOST_SCRIPT_ENCODE_H_
#define CORVALO_HOST_SCRIPT_ENCODE_H_

#include <string>
#include <string_view>

namespace corvalo::host {

// Escapes `text` for a JavaScript string delimited by ' or ": a backslash,
// both quotes, "<" and ">" (so "</script>" cannot end the script), carriage
// returns, line feeds and the two Unicode line separators. Plain text without
// those characters passes unchanged. The result is still to be HTML-encoded
// when the string sits inside an HTML attribute.
std::string ScriptStringEncode(std::string_view text);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_SCRIPT_ENCODE_H_
