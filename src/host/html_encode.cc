/*
 * Replaces the characters that carry meaning in HTML in a single pass over the source, so an
 * ampersand it adds is never encoded again.
 */
#include "host/html_encode.h"

namespace corvalo::host {

void AppendHtmlEncoded(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

std::string HtmlEncode(std::string_view text) {
  std::string out;
  // The extra eighth is only an estimate; longer results reallocate.
  out.reserve(text.size() + text.size() / 8);
  AppendHtmlEncoded(out, text);
  return out;
}

}  // namespace corvalo::host
