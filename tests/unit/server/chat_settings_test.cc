// Guards the check of the [chat] and [icons] settings at start: what the chat
// object accepts passes, anything else stops the start naming its line.
#include "server/chat_settings.h"

#include <gtest/gtest.h>

namespace corvalo::server {
namespace {

TEST(ChatSettingsTest, RefusesWhatTheChatObjectRefusesNamingTheLine) {
  struct Case {
    std::vector<ConfigEntry> chat;
    std::vector<ConfigEntry> icons;
    const char* refusal;  // "" when accepted
  } cases[] = {
      {{{"RefreshRate", "3000", 4}, {"showdate", "false", 5}}, {{"smile", "smile.gif", 8}}, ""},
      {{{"NoSuchThing", "1", 6}}, {}, "site.ini:6: [chat] NoSuchThing = 1: "},
      {{{"RefreshRate", "soon", 4}}, {}, "site.ini:4: [chat] RefreshRate = soon: Type mismatch"},
      {{{"connectstring", "sqlite3://db=x.db", 7}}, {}, "site.ini:7: connectstring is set by the site"},
      {{}, {{"smile", "a.gif", 9}, {"SMILE", "b.gif", 10}}, "site.ini:10: [icons] SMILE: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ServerConfig config;
    config.chat = c.chat;
    config.icons = c.icons;
    if (*c.refusal == '\0') {
      EXPECT_NO_THROW(ChatSettings(config, "site.ini"));
      continue;
    }
    try {
      ChatSettings settings(config, "site.ini");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.refusal)) << e.what();
    }
  }
}

}  // namespace
}  // namespace corvalo::server
