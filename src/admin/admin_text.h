// Text rules shared by the administration classes.
#ifndef CORVALO_ADMIN_ADMIN_TEXT_H_
#define CORVALO_ADMIN_ADMIN_TEXT_H_

#include <string>
#include <string_view>

namespace corvalo::admin {

// The text without leading and trailing blanks, then with every apostrophe
// and double quote replaced by "-" (StripQuotes). Stored titles and names
// have always been cleaned this way, so the rule stays even though the values
// now reach SQL as bound parameters.
std::string CleanText(std::string_view text);

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ADMIN_TEXT_H_
