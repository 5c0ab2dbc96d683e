// Guards the check of the [chat], [colors] and [icons] settings at start:
// values in range pass, anything else stops the start naming its line and
// saying in words what the value may be; an icon without a picture is left
// out with a warning.
#include "server/config/chat_settings.h"

#include <gtest/gtest.h>

namespace corvalo::server {
namespace {

TEST(ChatSettingsTest, RefusesWhatTheChatCannotUseNamingTheLine) {
  struct Case {
    std::vector<ConfigEntry> chat;
    std::vector<ConfigEntry> colors;
    std::vector<ConfigEntry> icons;
    const char* refusal;  // "" when accepted
  } cases[] = {
      {{{"RefreshRate", "3000", 4}, {"showdate", "false", 5}, {"MaxMsgDisp", "-1", 6}, {"LastMsgNb", "0", 7}},
       {},
       {{"smile", "smile.gif", 8}},
       ""},
      {{{"HTMLEncode", "yes", 4}, {"PercentDateColSize", "100", 5}, {"MsgEnter", "<user> is here", 6}}, {}, {}, ""},
      {{{"NoSuchThing", "1", 6}}, {}, {}, "site.ini:6: [chat] NoSuchThing = 1: "},
      {{{"RefreshRate", "soon", 4}}, {}, {}, "site.ini:4: [chat] RefreshRate must be a whole number from 100 to 32767"},
      {{{"RefreshRate", "-5", 4}},
       {},
       {},
       "site.ini:4: [chat] RefreshRate must be a whole number from 100 to 32767 "
       "(milliseconds), not '-5'"},
      {{{"UserTimeOut", "0", 3}}, {}, {}, "site.ini:3: [chat] UserTimeOut must be a whole number from 1 to 32767"},
      {{{"MaxMsgDisp", "0", 3}}, {}, {}, "site.ini:3: [chat] MaxMsgDisp must be -1 or a whole number from 1 to"},
      {{{"MaxMsgNb", "-2", 3}}, {}, {}, "site.ini:3: [chat] MaxMsgNb must be -1 or a whole number from 1 to"},
      {{{"MaxMsgSize", "300", 3}}, {}, {}, "site.ini:3: [chat] MaxMsgSize must be a whole number from 1 to 255"},
      {{{"PercentListSize", "100", 3}},
       {},
       {},
       "site.ini:3: [chat] PercentListSize must be a whole number from 1 to 99"},
      {{{"UserListSize", "40000", 3}}, {}, {}, "site.ini:3: [chat] UserListSize must be a whole number from 1 to 100"},
      {{{"ShowDate", "maybe", 5}}, {}, {}, "site.ini:5: [chat] ShowDate must be true or false, not 'maybe'"},
      {{{"connectstring", "sqlite3://db=x.db", 7}}, {}, {}, "site.ini:7: connectstring is set by the site"},
      {{}, {{"TOOLBAR_BG", "#12ab3F", 3}, {"MSGLIST_BG", "DarkGreen", 4}, {"LINK_COLOR", "navy", 5}}, {}, ""},
      {{}, {{"TOOLBAR_BG", "#FFCC6", 3}}, {}, "site.ini:3: [colors] TOOLBAR_BG must be #rrggbb or a colour name"},
      {{}, {{"TOOLBAR_BG", "#GGCC66", 3}}, {}, "site.ini:3: [colors] TOOLBAR_BG must be #rrggbb or a colour name"},
      {{}, {{"TOOLBAR_BG", "red;x", 3}}, {}, "site.ini:3: [colors] TOOLBAR_BG must be #rrggbb or a colour name"},
      {{}, {{"TOOLBAR_BG", "bleu", 3}}, {}, "site.ini:3: [colors] TOOLBAR_BG must be #rrggbb or a colour name"},
      {{}, {{"toolbar_bg", "red", 3}}, {}, "site.ini:3: [colors] toolbar_bg is not a colour of the chat"},
      {{}, {}, {{"smile", "a.gif", 9}, {"SMILE", "b.gif", 10}}, "site.ini:10: [icons] SMILE: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    ServerConfig config;
    config.chat = c.chat;
    config.colors = c.colors;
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

TEST(ChatSettingsTest, AnIconWithoutAPictureIsLeftOutWithAWarning) {
  ServerConfig config;
  config.icons = {{"smile", "smile.gif", 3}, {"ghost", "ghost.gif", 4}};
  const ChatSettings settings(config, "site.ini", [](std::string_view name) { return name != "ghost.gif"; });
  EXPECT_EQ(
      settings.warnings(),
      std::vector<std::string>{"site.ini:4: [icons] ghost: no picture 'ghost.gif'; the chat leaves this icon out"});
}

}  // namespace
}  // namespace corvalo::server
