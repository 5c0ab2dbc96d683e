#include "admin/admin_text.h"

#include "store/helper.h"

namespace corvalo::admin {

std::string CleanText(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  size_t last = text.find_last_not_of(' ');
  return store::StripQuotes(text.substr(first, last - first + 1));
}

}  // namespace corvalo::admin
