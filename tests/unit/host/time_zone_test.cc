// Guards the site's clock and zone: UTC now, stamps shown in the process's
// zone through the C library (daylight saving included), and which names
// count as zones.
#include "host/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "host/signed_token.h"
#include "support/saved_time_zone.h"

namespace corvalo::host {
namespace {

using automation::DateTime;

// Runs the test in a zone of its choice and gives the process its own back.
class TimeZoneTest : public ::testing::Test {
  testing::SavedTimeZone saved_;
};

DateTime At(int year, int month, int day, int hour, int minute = 0) {
  return *DateTime::FromCivil(year, month, day, hour, minute, 0);
}

TEST_F(TimeZoneTest, UtcStampsShowInTheProcesssZone) {
  struct Case {
    const char* zone;
    DateTime utc;
    const char* shown;
  } cases[] = {
      {"UTC", At(2026, 12, 22, 12), "2026-12-22 12:00:00"},
      {"Europe/Paris", At(2026, 12, 22, 12), "2026-12-22 13:00:00"},
      {"Europe/Paris", At(2026, 7, 1, 12), "2026-07-01 14:00:00"},
      // Daylight saving begins at 01:00 UTC on the last Sunday of March.
      {"Europe/Paris", At(2026, 3, 29, 0, 59), "2026-03-29 01:59:00"},
      {"Europe/Paris", At(2026, 3, 29, 1, 0), "2026-03-29 03:00:00"},
      {"America/New_York", At(2026, 12, 22, 3), "2026-12-21 22:00:00"},
      {"Asia/Kolkata", At(2026, 12, 31, 20), "2027-01-01 01:30:00"},
      // Past the transitions the zone files list, their rule goes on.
      {"Europe/Paris", At(2100, 7, 1, 12), "2100-07-01 14:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.utc.ToText());
    UseTimeZone(c.zone);
    EXPECT_EQ(LocalFromUtc(c.utc).ToText(), c.shown);
  }
}

TEST_F(TimeZoneTest, NowIsUtcWhateverTheZone) {
  UseTimeZone("Pacific/Kiritimati");  // fourteen hours ahead
  // The same clock as UtcNow's: time() reads a coarser one, which can still
  // show the last second just after a new one began.
  const int64_t before = UnixNow();
  const DateTime now = UtcNow();
  const int64_t after = UnixNow();
  EXPECT_GE(now.seconds(), before);
  EXPECT_LE(now.seconds(), after);
}

TEST_F(TimeZoneTest, OnlyZonesOfTheZoneDataAreKnown) {
  for (const char* known : {"UTC", "Europe/Paris", "America/Argentina/Buenos_Aires", "Etc/GMT+5"}) {
    EXPECT_TRUE(IsKnownTimeZone(known)) << known;
  }
  for (const char* unknown : {"", "Mars/Olympus_Mons", "Europe", "Europe/", "/etc/passwd", "../../etc/passwd",
                              "Europe/../../../etc/passwd", "Europe//Paris", "Europe/Paris ", "CET-1CEST,M3.5.0"}) {
    EXPECT_FALSE(IsKnownTimeZone(unknown)) << unknown;
  }
}

}  // namespace
}  // namespace corvalo::host
