// Guards the limits on guessing over time, on both engines: the lock-out of
// an address doubles with each failure up to its longest and is forgotten
// after a quiet spell, a right password clears it, and the counts of a
// minute start again in the next one.
#include "store/site/site_limits.h"

#include <gtest/gtest.h>

#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::DateTime;

class GuessingLimitsTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    conn_.Open(connect_string());
    CreateSchema(conn_);
  }
  DateTime At(int64_t seconds) const { return start_.AddSeconds(seconds); }
  PasswordCheck Check(const char* address, int64_t at, int32_t per_minute = 0) {
    return TakePasswordCheck(conn_, address, per_minute, At(at));
  }

  db::Connection conn_;
  DateTime start_ = *DateTime::FromCivil(2026, 12, 22, 10, 0, 0);
};

TEST_P(GuessingLimitsTest, TheLockOutDoublesUpToItsLongestAndIsForgotten) {
  int64_t at = 0;
  int64_t previous_wait = 0;
  for (int failure = 1; failure <= 12; ++failure) {
    SCOPED_TRACE(failure);
    ASSERT_EQ(Check("192.0.2.1", at).outcome, PasswordCheckOutcome::kAdmitted);
    const PasswordCheck locked = Check("192.0.2.1", at);
    ASSERT_EQ(locked.outcome, PasswordCheckOutcome::kLockedOut);
    const int64_t delay = std::min<int64_t>(int64_t{1} << (failure - 1), kLongestLockout);
    EXPECT_EQ(locked.wait_seconds, delay + 1) << "through the last second";
    EXPECT_GE(locked.wait_seconds, previous_wait);
    previous_wait = locked.wait_seconds;
    EXPECT_EQ(Check("192.0.2.1", at + delay).outcome, PasswordCheckOutcome::kLockedOut);
    EXPECT_EQ(Check("192.0.2.2", at).outcome, PasswordCheckOutcome::kAdmitted) << "another address";
    ClearPasswordFailures(conn_, "192.0.2.2");
    at += delay + 1;
  }
  // A quiet spell as long as the longest lock-out forgets the failures.
  at += kLongestLockout + 1;
  ASSERT_EQ(Check("192.0.2.1", at).outcome, PasswordCheckOutcome::kAdmitted);
  EXPECT_EQ(Check("192.0.2.1", at).wait_seconds, 2);
  // The right password clears them at once.
  ClearPasswordFailures(conn_, "192.0.2.1");
  EXPECT_EQ(Check("192.0.2.1", at).outcome, PasswordCheckOutcome::kAdmitted);
}

TEST_P(GuessingLimitsTest, CountsStartAgainEachMinute) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(CountLoginAttempt(conn_, "192.0.2.1", 3, At(i)).admitted) << i;
  const Admission refused = CountLoginAttempt(conn_, "192.0.2.1", 3, At(10));
  EXPECT_FALSE(refused.admitted);
  EXPECT_EQ(refused.wait_seconds, 50);
  EXPECT_TRUE(CountLoginAttempt(conn_, "192.0.2.9", 3, At(10)).admitted) << "per address";
  EXPECT_FALSE(CountLoginAttempt(conn_, "192.0.2.1", 3, At(59)).admitted);
  EXPECT_TRUE(CountLoginAttempt(conn_, "192.0.2.1", 3, At(60)).admitted) << "a new minute";
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(CountLoginAttempt(conn_, "192.0.2.1", 0, At(61)).admitted) << "no limit";

  // The site-wide ceiling of password checks, over many addresses.
  EXPECT_EQ(Check("198.51.100.1", 0, 2).outcome, PasswordCheckOutcome::kAdmitted);
  EXPECT_EQ(Check("198.51.100.2", 1, 2).outcome, PasswordCheckOutcome::kAdmitted);
  const PasswordCheck ceiling = Check("198.51.100.3", 2, 2);
  EXPECT_EQ(ceiling.outcome, PasswordCheckOutcome::kTooMany);
  EXPECT_EQ(ceiling.wait_seconds, 58);
  EXPECT_EQ(Check("198.51.100.3", 60, 2).outcome, PasswordCheckOutcome::kAdmitted) << "not held against the address";
}

CORVALO_INSTANTIATE_DATABASE_TEST(GuessingLimitsTest);

}  // namespace
}  // namespace corvalo::store
