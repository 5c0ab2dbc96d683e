// Reads the fields of a form out of a page, so a test can post it on as the
// browser would.
#ifndef CORVALO_TESTS_SUPPORT_HTML_FORMS_H_
#define CORVALO_TESTS_SUPPORT_HTML_FORMS_H_

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace corvalo::testing {

using FormFields = std::vector<std::pair<std::string, std::string>>;

namespace detail {

// The value of attribute `name` in a tag, quoted with ' or " or bare; "" when absent.
inline std::string Attribute(const std::string& tag, const std::string& name) {
  std::string lower = tag;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find(" " + name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  if (at < tag.size() && (tag[at] == '\'' || tag[at] == '"')) {
    const char quote = tag[at];
    return tag.substr(at + 1, tag.find(quote, at + 1) - at - 1);
  }
  size_t end = tag.find_first_of(" >", at);
  return tag.substr(at, end - at);
}

inline std::string Unescape(std::string text) {
  for (auto [entity, plain] : {std::pair<const char*, const char*>{"&#39;", "'"},
                               {"&quot;", "\""},
                               {"&lt;", "<"},
                               {"&gt;", ">"},
                               {"&amp;", "&"}}) {
    for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::string(entity).size(), plain);
  }
  return text;
}

}  // namespace detail

// The hidden and text inputs of the form named `form_name`, in page order.
inline FormFields FieldsOf(const std::string& page, const std::string& form_name) {
  FormFields fields;
  std::string lower = page;  // tags compare without regard to case
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t start = 0;
  while ((start = lower.find("<form", start)) != std::string::npos) {
    size_t tag_end = lower.find('>', start);
    const std::string tag = page.substr(start, tag_end - start + 1);
    size_t end = lower.find("</form>", tag_end);
    if (detail::Attribute(tag, "name") == form_name) {
      const std::string body = page.substr(tag_end, end - tag_end);
      const std::string lower_body = lower.substr(tag_end, end - tag_end);
      for (size_t at = 0; (at = lower_body.find("<input", at)) != std::string::npos; ++at) {
        const std::string input = body.substr(at, body.find('>', at) - at + 1);
        fields.emplace_back(detail::Attribute(input, "name"), detail::Unescape(detail::Attribute(input, "value")));
      }
      return fields;
    }
    start = tag_end;
  }
  return fields;
}

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_HTML_FORMS_H_
