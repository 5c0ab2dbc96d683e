// Guards the configuration's zone and connection limit: their defaults and
// the values read (their errors are among config_test.cc's).
#include <gtest/gtest.h>

#include "server/config/config.h"

namespace corvalo::server {
namespace {

TEST(ConfigZoneAndLimitsTest, DefaultsAndValues) {
  const ServerConfig defaults = ParseConfig("", "corvalo.ini");
  EXPECT_EQ(defaults.time_zone, "") << "the host's own zone";
  EXPECT_EQ(defaults.connections_per_address, 256u);
  const ServerConfig c =
      ParseConfig("[server]\ntime_zone = Europe/Paris\n[limits]\nconnections_per_address = 40\n", "corvalo.ini");
  EXPECT_EQ(c.time_zone, "Europe/Paris");
  EXPECT_EQ(c.connections_per_address, 40u);
}

}  // namespace
}  // namespace corvalo::server
