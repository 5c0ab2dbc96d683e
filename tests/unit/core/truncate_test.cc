// Guards the fitting of names into event texts within MaxMsgSize.
#include <gtest/gtest.h>

#include "support/chat_page.h"

namespace corvalo::core {
namespace {

// Calls Truncate directly and then by member name, checking both the finished text and the name,
// which is shortened in place. The limit covers the whole text: " has entered the room." takes 22
// of 30 characters, leaving 8, so "Alexandra" becomes "Alexa...". With two places the rest is
// shared: 20 less 5 is 15, halved to 7, giving "Bart...".
TEST(TruncateTest, Cases) {
  struct Case {
    const char* what;
    const char* message;
    const char* name;
    int16_t max;
    const char* result;
    const char* name_after;
  } cases[] = {
      {"fits", "<user> has entered the room.", "Ann", 255, "Ann has entered the room.", "Ann"},
      {"cut to 30", "<user> has entered the room.", "Alexandra", 30, "Alexa... has entered the room.", "Alexa..."},
      {"two places, rounded down", "<user>, <user>!!!", "Bartholomew", 20, "Bart..., Bart...!!!", "Bart..."},
      {"no placeholder", "nobody here", "Alexandra", 5, "nobody here", "Alexandra"},
      {"name holding the placeholder", "<user> left.", "<user>", 255, "<user> left.", "<user>"},
      {"room under 3 cuts bare", "<user> has entered the room.", "Alexandra", 24, "Al has entered the room.", "Al"},
      {"no room at all", "<user> has entered the room.", "Alexandra", 10, " has entered the room.", ""},
      {"characters, not bytes", "<user>: hi", "Émilie-Éléonore", 12, "Émili...: hi", "Émili..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ChatPage p;
    // A copy, because Truncate overwrites it. When the fixed text alone exceeds the limit, the
    // name becomes empty but the text isn't cut, so the result can be longer than max.
    std::string name = c.name;
    EXPECT_EQ(p.chat.Truncate(c.message, "<user>", name, c.max), c.result);
    EXPECT_EQ(name, c.name_after);
  }
}

TEST(TruncateTest, ByNameWritesTheShortenedNameBack) {
  testing::ChatPage p;
  std::vector<automation::Variant> args = {automation::Variant("<user> has entered the room."),
                                           automation::Variant("<user>"), automation::Variant("Alexandra"),
                                           automation::Variant(int16_t{30})};
  // The shortened name comes back in the third argument, so the caller has to keep the vector.
  EXPECT_EQ(p.chat.Call("Truncate", args).ToText(), "Alexa... has entered the room.");
  EXPECT_EQ(args[2].ToText(), "Alexa...");
}

}  // namespace
}  // namespace corvalo::core
