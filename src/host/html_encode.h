// Encoding of outside text for the places it lands in a page.
#ifndef CORVALO_HOST_HTML_ENCODE_H_
#define CORVALO_HOST_HTML_ENCODE_H_

#include <string>
#include <string_view>

namespace corvalo::host {

// For HTML text and attribute values: & < > " ' become &amp; &lt; &gt;
// &quot; &#39;. Everything else passes unchanged.
std::string HtmlEncode(std::string_view text);

// Appends the encoded text to `out`, for writers that build a page piece.
void AppendHtmlEncoded(std::string& out, std::string_view text);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_HTML_ENCODE_H_
