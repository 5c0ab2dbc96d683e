// Guards text replacement: every occurrence, no re-scan of replacements.
#include "core/replace_all.h"

#include <gtest/gtest.h>

namespace corvalo::core {
namespace {

// Compares ReplaceAll with fixed results. Replaced text isn't searched again, so "aaa" with "a" to
// "aa" ends at six letters instead of looping; an empty search text changes nothing, and matching
// is case-sensitive.
TEST(ReplaceAllTest, Cases) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"<user> and <user>", "<user>", "Ann", "Ann and Ann"},
      {"<user> and <user>", "<user>", "<user>", "<user> and <user>"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"O'Brien", "'", "`", "O`Brien"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"User", "user", "x", "User"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReplaceAll(c.text, c.search, c.replacement), c.expected);
  }
}

}  // namespace
}  // namespace corvalo::core
