/*
 * Builds the cleaning rule from two shared text helpers.
 */
#include "admin/admin_text.h"

#include "automation/ascii.h"
#include "store/schema/database_routines.h"

namespace corvalo::admin {

// For example, " Bob's room " becomes "Bob-s room".
std::string CleanText(std::string_view text) { return store::StripQuotes(automation::TrimBlanks(text, " ")); }

}  // namespace corvalo::admin
