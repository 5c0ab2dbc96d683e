// Character counts and cuts of UTF-8 text: the chat's length limits count
// characters, and a cut must never split one.
#ifndef CORVALO_AUTOMATION_UTF8_H_
#define CORVALO_AUTOMATION_UTF8_H_

#include <cstddef>
#include <string_view>

namespace corvalo::automation {

// The number of characters (code points; a stray byte counts as one).
size_t Utf8Length(std::string_view text);

// Whether `text` is well-formed UTF-8: no stray or missing continuation
// bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The first `count` characters of `text` (all of it when shorter).
std::string_view Utf8Prefix(std::string_view text, size_t count);

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_UTF8_H_
