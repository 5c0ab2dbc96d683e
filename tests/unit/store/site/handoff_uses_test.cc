// Guards the one use of a sign-in link at the store, on both engines: a
// signature is taken once in whatever case its hex is written, and a use
// that expired is dropped at the next one.
#include "store/site/handoff_uses.h"

#include <gtest/gtest.h>

#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::DateTime;

class HandoffUsesTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    conn_.Open(connect_string());
    CreateSchema(conn_);
  }
  void TearDown() override {
    conn_.Close();
    testing::DatabaseTest::TearDown();
  }
  DateTime At(int64_t seconds) const { return start_.AddSeconds(seconds); }

  db::Connection conn_;
  DateTime start_ = *DateTime::FromCivil(2026, 12, 22, 10, 0, 0);
};

TEST_P(HandoffUsesTest, ALinkIsUsedOnceUntilItExpires) {
  const std::string sig(64, 'a');
  EXPECT_TRUE(UseHandoffLink(conn_, sig, At(600), At(0)));
  EXPECT_FALSE(UseHandoffLink(conn_, sig, At(600), At(1)));
  EXPECT_FALSE(UseHandoffLink(conn_, std::string(64, 'A'), At(600), At(599))) << "the same hex in capitals";
  EXPECT_TRUE(UseHandoffLink(conn_, std::string(64, 'b'), At(900), At(2))) << "another link";

  // Once the first link has expired its use goes at the next one.
  EXPECT_TRUE(UseHandoffLink(conn_, std::string(64, 'c'), At(1800), At(601)));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_HANDOFF_USE WHERE SIGNATURE = '" + sig + "'"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_HANDOFF_USE"), 2);
}

CORVALO_INSTANTIATE_DATABASE_TEST(HandoffUsesTest);

}  // namespace
}  // namespace corvalo::store
