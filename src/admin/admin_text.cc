/*
 * Cleans text by trimming before quotes are replaced, so blanks just inside quotes stay.
 */
#include "admin/admin_text.h"

#include "automation/ascii.h"
#include "store/helper.h"

namespace corvalo::admin {

std::string CleanText(std::string_view text) { return store::StripQuotes(automation::TrimBlanks(text, " ")); }

}  // namespace corvalo::admin
