// Guards the UTF-8 writer that the JSON reader's \u escapes and the
// registry's UTF-16 files go through: each length of sequence at its bounds.
#include "host/utf8_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace corvalo::host {
namespace {

TEST(Utf8EncodeTest, EachLengthAtItsBounds) {
  const struct {
    uint32_t code;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "a";
    AppendUtf8(out, c.code);
    EXPECT_EQ(out, "a" + c.bytes) << std::hex << c.code;
  }
}

}  // namespace
}  // namespace corvalo::host
