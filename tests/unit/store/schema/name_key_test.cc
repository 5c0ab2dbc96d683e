// Guards the canonical name key: the spellings of one name (case, blanks,
// compatibility forms, look-alikes of other scripts) share a key, different
// names keep theirs, a blank name has none, and a long key still fits its
// column.
#include "store/schema/name_key.h"

#include <gtest/gtest.h>

#include <string>

#include "automation/utf8.h"
#include "store/schema/schema.h"

namespace corvalo::store {
namespace {

TEST(NameKeyTest, SpellingsOfOneNameShareItsKey) {
  const std::string alice = NameKey("alice");
  ASSERT_FALSE(alice.empty());
  const char* same[] = {
      "alice",
      "Alice",
      "ALICE",
      "alice ",
      " alice",
      "\u00A0alice\u3000",  // no-break and ideographic spaces
      "\u0430lice",         // Cyrillic a
      "\uFF41lice",         // fullwidth a (NFKC)
      "al\u0131ce",         // dotless i
  };
  for (const char* name : same) EXPECT_EQ(NameKey(name), alice) << name;
  EXPECT_EQ(NameKey("ann  lee"), NameKey("Ann Lee")) << "inner runs of blanks are one";
  EXPECT_EQ(NameKey("b0b"), NameKey("bob")) << "the digit zero looks like o";
  EXPECT_EQ(NameKey("Ma\u0301ria"), NameKey("M\u00E1ria")) << "composed or not";
}

TEST(NameKeyTest, DifferentNamesKeepTheirKeys) {
  const char* names[] = {"alice", "alicia", "al ice", "bob", "M\u00E1ria", "Maria", "\u674E\u534E", "Zo\u00EB"};
  for (const char* a : names) {
    for (const char* b : names) {
      if (std::string(a) != b) {
        EXPECT_NE(NameKey(a), NameKey(b)) << a << " / " << b;
      }
    }
  }
}

TEST(NameKeyTest, ABlankNameHasNoKey) {
  for (const char* name : {"", " ", "   ", "\u00A0", "\u3000 \u2003", "\u00AD"}) {
    EXPECT_EQ(NameKey(name), "") << "[" << name << "]";
  }
}

TEST(NameKeyTest, ALongKeyFitsItsColumnAndStaysDistinct) {
  // U+FDFA folds to 18 letters: 255 of them would make thousands.
  std::string long_name;
  for (int i = 0; i < 255; ++i) long_name += "\uFDFA";
  std::string other = long_name;
  other.replace(other.size() - 3, 3, "a");
  const std::string key = NameKey(long_name);
  EXPECT_LE(automation::Utf8Length(key), static_cast<size_t>(kTextColumnLength));
  EXPECT_EQ(key[0], '#');
  EXPECT_NE(key, NameKey(other));
  EXPECT_EQ(key, NameKey(long_name + " "));
}

}  // namespace
}  // namespace corvalo::store
