// Guards the configuration's zone and connection limit: their defaults, the
// values read, and the errors that name the line.
#include <gtest/gtest.h>

#include "server/config.h"

namespace corvalo::server {
namespace {

// Parses short texts and checks the time zone and the connections allowed per address, first with
// nothing set and then with a value for each. Refusals run from a table that pairs each text with
// the line and a fragment of the message expected in the ConfigError.
TEST(ConfigZoneAndLimitsTest, DefaultsAndValues) {
  const ServerConfig defaults = ParseConfig("", "corvalo.ini");
  EXPECT_EQ(defaults.time_zone, "") << "the host's own zone";
  EXPECT_EQ(defaults.connections_per_address, 256u);
  const ServerConfig c =
      ParseConfig("[server]\ntime_zone = Europe/Paris\n[limits]\nconnections_per_address = 40\n", "corvalo.ini");
  EXPECT_EQ(c.time_zone, "Europe/Paris");
  EXPECT_EQ(c.connections_per_address, 40u);
}

TEST(ConfigZoneAndLimitsTest, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  } cases[] = {
      {"[server]\ntime_zone = Mars/Olympus_Mons\n", 2, "time_zone must name a zone"},
      {"[server]\ntime_zone = ../../etc/passwd\n", 2, "time_zone must name a zone"},
      {"[server]\ntime_zone = UTC\ntime_zone = UTC\n", 3, "given twice"},
      {"[limits]\nconnections_per_address = 0\n", 2, "from 1 up"},
      {"[limits]\nconnections_per_address = many\n", 2, "from 1 up"},
      {"[limits]\nconnections_per_address = -3\n", 2, "from 1 up"},
      {"[limits]\nsockets = 3\n", 2, "unknown [limits] key 'sockets'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseConfig(c.text, "site.ini");
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      // The find comes after the line check so that both are reported for a row: EXPECT does not
      // stop at the first mismatch.
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace corvalo::server
