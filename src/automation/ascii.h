// The small text rules the whole code shares: ASCII case, blanks, whole
// numbers and plain identifiers. Each works on bytes; a byte outside ASCII is
// never a letter, digit or blank, so UTF-8 text passes through unchanged.
#ifndef CORVALO_AUTOMATION_ASCII_H_
#define CORVALO_AUTOMATION_ASCII_H_

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace corvalo::automation {

// Lower-cases ASCII letters, for by-name lookups.
std::string FoldCase(std::string_view text);
// Upper-cases ASCII letters.
std::string UpperCase(std::string_view text);
// Whether two texts are equal without regard to the case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The text without the characters of `blanks` at either end; a view into `text`.
std::string_view TrimBlanks(std::string_view text, std::string_view blanks = " \t");

// Letters, digits and underscores, not starting with a digit, and not empty:
// a name that can stand in SQL text as it is.
bool IsPlainIdentifier(std::string_view name);

// The whole text as a decimal integer of type T (an optional leading '-');
// nullopt when it is empty, has anything else in it, or does not fit.
template <std::integral T>
std::optional<T> ParseWholeNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_ASCII_H_
