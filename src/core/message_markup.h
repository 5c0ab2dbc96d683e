// Message markup: what of a visitor's HTML takes effect in the message list.
//
// Only b, i, u, s, strong, em and br pass, and font with a colour attribute
// alone (a colour name or "#" with three or six hex digits). Every other tag,
// attribute, comment or stray "<" or ">" shows as text; entity references
// (&amp;, &#233;, &#xE9;) stay as they are and a bare "&" is encoded. Closing
// tags must match an open one, in any case; tags left open are closed at the
// end, so a message never changes how the rest of the page renders.
//
// Nothing else changes: an allowed tag keeps its bytes as typed (its case,
// its blanks, its colour quoted or not) and quotes in the text stay quotes.
// That is safe only in element content, which is where the message list puts
// the result.
#ifndef CORVALO_CORE_MESSAGE_MARKUP_H_
#define CORVALO_CORE_MESSAGE_MARKUP_H_

#include <string>
#include <string_view>

namespace corvalo::core {

// The message as HTML safe to place inside a table cell (element content,
// never an attribute value). A closing tag the filter adds carries the name
// as typed in its opening tag.
std::string FilterMessageMarkup(std::string_view message);

}  // namespace corvalo::core

#endif  // CORVALO_CORE_MESSAGE_MARKUP_H_
