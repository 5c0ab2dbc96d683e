#include "core/message_markup.h"

#include <algorithm>
#include <array>
#include <vector>

namespace corvalo::core {
namespace {

constexpr std::array<std::string_view, 7> kPlainTags = {"b", "i", "u", "s", "strong", "em", "font"};

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsColor(std::string_view v) {
  if (!v.empty() && v.front() == '#') {
    v.remove_prefix(1);
    return (v.size() == 3 || v.size() == 6) && std::all_of(v.begin(), v.end(), IsHex);
  }
  return !v.empty() && v.size() <= 20 && std::all_of(v.begin(), v.end(), IsAlpha);
}

// Whether a font tag's attributes are exactly `color=VALUE`, the value a
// colour, bare or in matching quotes.
bool IsFontColor(std::string_view attributes) {
  attributes = TrimSpace(attributes);
  constexpr std::string_view kName = "color";
  if (attributes.size() < kName.size()) return false;
  for (size_t k = 0; k < kName.size(); ++k) {
    if (Lower(attributes[k]) != kName[k]) return false;
  }
  std::string_view rest = TrimSpace(attributes.substr(kName.size()));
  if (rest.empty() || rest.front() != '=') return false;
  rest = TrimSpace(rest.substr(1));
  if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front()) {
    rest = rest.substr(1, rest.size() - 2);
  }
  return IsColor(rest);
}

// The length of an entity reference at the start of `s` ("&amp;", "&#233;",
// "&#xE9;"), 0 when there is none.
size_t EntityLength(std::string_view s) {
  size_t k = 1;
  if (s.size() > 1 && s[1] == '#') {
    k = 2;
    const bool hex = s.size() > 2 && (s[2] == 'x' || s[2] == 'X');
    if (hex) k = 3;
    const size_t start = k;
    while (k < s.size() && k - start < 7 && (hex ? IsHex(s[k]) : IsDigit(s[k]))) ++k;
    if (k == start) return 0;
  } else {
    if (s.size() < 2 || !IsAlpha(s[1])) return 0;
    while (k < s.size() && k < 33 && (IsAlpha(s[k]) || IsDigit(s[k]))) ++k;
  }
  return k < s.size() && s[k] == ';' ? k + 1 : 0;
}

class Filter {
 public:
  explicit Filter(std::string_view message) : in_(message) { out_.reserve(message.size() + 16); }

  std::string Run() {
    size_t i = 0;
    while (i < in_.size()) {
      const char c = in_[i];
      if (c == '<') {
        const size_t taken = Tag(i);
        if (taken > 0) {
          i += taken;
          continue;
        }
        out_ += "&lt;";
      } else if (c == '&') {
        const size_t entity = EntityLength(in_.substr(i));
        if (entity > 0) {
          out_.append(in_.substr(i, entity));
          i += entity;
          continue;
        }
        out_ += "&amp;";
      } else if (c == '>') {
        out_ += "&gt;";
      } else {
        // Quotes stay as typed: the text lands in element content only,
        // never inside an attribute.
        out_ += c;
      }
      ++i;
    }
    while (!open_.empty()) Close();
    return std::move(out_);
  }

 private:
  // Copies the allowed tag that starts at `at` as typed and returns its
  // length, or returns 0 when there is none there.
  size_t Tag(size_t at) {
    const size_t end = in_.find('>', at + 1);
    if (end == std::string_view::npos) return 0;
    std::string_view body = in_.substr(at + 1, end - at - 1);
    const bool closing = !body.empty() && body.front() == '/';
    if (closing) body.remove_prefix(1);
    size_t n = 0;
    while (n < body.size() && IsAlpha(body[n])) ++n;
    const std::string_view typed_name = body.substr(0, n);
    if (typed_name.empty()) return 0;
    std::string name;
    for (char c : typed_name) name += Lower(c);
    std::string_view rest = body.substr(n);
    const std::string_view typed = in_.substr(at, end - at + 1);

    if (closing) {
      if (!TrimSpace(rest).empty()) return 0;
      auto it = std::find_if(open_.rbegin(), open_.rend(), [&](const OpenTag& tag) { return tag.name == name; });
      if (it == open_.rend()) return 0;
      // Tags opened inside it close first; it closes as typed.
      const auto inner = static_cast<size_t>(it - open_.rbegin());
      for (size_t k = 0; k < inner; ++k) Close();
      out_.append(typed);
      open_.pop_back();
      return typed.size();
    }
    if (name == "br") {
      rest = TrimSpace(rest);
      if (!rest.empty() && rest != "/") return 0;
      out_.append(typed);
      return typed.size();
    }
    if (std::find(kPlainTags.begin(), kPlainTags.end(), name) == kPlainTags.end()) return 0;
    if (name == "font") {
      // The attributes must be separated from the name.
      if (rest.empty() || !IsSpace(rest.front()) || !IsFontColor(rest)) return 0;
    } else if (!TrimSpace(rest).empty()) {
      return 0;
    }
    out_.append(typed);
    open_.push_back({std::move(name), typed_name});
    return typed.size();
  }

  // Closes the innermost open tag with its name as it was typed.
  void Close() {
    out_ += "</";
    out_.append(open_.back().typed_name);
    out_ += '>';
    open_.pop_back();
  }

  struct OpenTag {
    std::string name;             // lower case, for matching
    std::string_view typed_name;  // into the message
  };

  std::string_view in_;
  std::string out_;
  std::vector<OpenTag> open_;
};

}  // namespace

std::string FilterMessageMarkup(std::string_view message) { return Filter(message).Run(); }

}  // namespace corvalo::core
