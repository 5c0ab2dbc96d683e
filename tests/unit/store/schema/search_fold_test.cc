// Guards search folding: case and the accents of Latin letters fold, so a
// search finds a word however it is written; the marks of other scripts,
// which make other letters, do not.
#include "store/schema/search_fold.h"

#include <gtest/gtest.h>

namespace corvalo::store {
namespace {

TEST(SearchFoldTest, CaseAndAccentsFold) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"CAF\u00C9", "caf\u00E9", true},
      {"caf\u00E9", "cafe", true},
      {"cafe\u0301", "CAFE", true},  // decomposed
      {"\u00E5ngstr\u00F6m", "\u00C5ngstr\u00F6m", true},
      {"STRASSE", "stra\u00DFe", true},
      {"\uFB01ne", "fine", true},         // the ligature fi
      {"\u0915\u093F", "\u0915", false},  // a Devanagari vowel sign is a letter
      {"cafe", "cafes", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchFold(c.a) == SearchFold(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(SearchFold("50% _off_ \\"), "50% _off_ \\") << "the pattern characters stay";
}

}  // namespace
}  // namespace corvalo::store
