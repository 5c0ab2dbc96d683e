// Guards the local date-time type: parsing, civil fields and text form.
#include "automation/date_time.h"

#include <gtest/gtest.h>

namespace corvalo::automation {
namespace {

// Checks DateTime by going from text or civil fields to a value and back, with dates from 1899 to
// 9999, a leap day and times before 1970. Parse gives a result that tests false for bad text, so
// it must be checked before it is used.
TEST(DateTimeTest, RoundTripsThroughText) {
  for (const char* text : {"1970-01-01 00:00:00", "1899-12-30 00:00:00", "2000-02-29 12:34:56", "2026-12-22 23:59:59",
                           "9999-12-31 23:59:59"}) {
    SCOPED_TRACE(text);
    auto parsed = DateTime::Parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ToText(), text);
  }
}

TEST(DateTimeTest, AcceptedForms) {
  const DateTime expected = *DateTime::FromCivil(2026, 3, 4, 5, 6, 0);
  // Left-out seconds count as zero, a T may stand for the space, and a fraction is dropped.
  EXPECT_EQ(DateTime::Parse("2026-03-04 05:06"), expected);
  EXPECT_EQ(DateTime::Parse("2026-03-04T05:06:00"), expected);
  EXPECT_EQ(DateTime::Parse("2026-03-04 05:06:00.123456"), expected);
  // Fails on a trailing blank, a one-digit hour, a zone suffix, hour 24, minute 60 and a leading
  // stray character, in that order.
  for (const char* bad : {"2026-03-04 ", "2026-03-04 5:06", "2026-03-04 05:06:00Z", "2026-03-04 24:00:00",
                          "2026-03-04 05:60", "x2026-03-04"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DateTime::Parse(bad));
  }
}

TEST(DateTimeTest, ArithmeticAndOrder) {
  DateTime a = *DateTime::FromCivil(2026, 12, 31, 23, 59, 59);
  DateTime b = a.AddSeconds(1);
  EXPECT_EQ(b.ToText(), "2027-01-01 00:00:00");
  EXPECT_LT(a, b);
  EXPECT_EQ(b.seconds() - a.seconds(), 1);
  // Times before 1970 must still split into an hour and day in normal range, here 23 and 31.
  DateTime before_epoch = *DateTime::FromCivil(1969, 12, 31, 23, 0, 0);
  EXPECT_EQ(before_epoch.hour(), 23);
  EXPECT_EQ(before_epoch.day(), 31);
}

}  // namespace
}  // namespace corvalo::automation
