// A code point written as UTF-8, for readers that decode escapes or UTF-16.
#ifndef CORVALO_HOST_UTF8_ENCODE_H_
#define CORVALO_HOST_UTF8_ENCODE_H_

#include <cstdint>
#include <string>

namespace corvalo::host {

// Appends the one to four bytes of `code` (at most U+10FFFF). A surrogate
// is written as its three bytes like any other code point below U+10000:
// callers that must not produce one check before.
void AppendUtf8(std::string& out, uint32_t code);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_UTF8_ENCODE_H_
