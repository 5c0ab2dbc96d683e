// Guards the visitors' sessions held in memory for chat requests: given out
// while nothing changes, and no longer once any row of SITE_SESSION,
// SITE_NAME_HOLDER or SITE_BAN is inserted, changed or deleted by a
// statement outside this process's write path (on SQLite the sessions'
// version moves with each and the next poll sees it), a session ended or
// banned that way included.
#include "store/site/held_sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store/chat/held_room_states.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using namespace std::chrono_literals;
using automation::DateTime;

const DateTime kNow = DateTime::Parse("2026-12-22 12:00:00").value();

class HeldSessionsTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    connection_.Open(connect_string());
    CreateSchema(connection_);
    ChatLogin login;
    login.id = "s-ann";
    login.identity.user_name = "ann";
    login.chat_name = "ann";
    login.chat_display_name = "ann";
    login.now = kNow;
    login.expires = DateTime::FromSeconds(kNow.seconds() + 3600);
    ASSERT_EQ(StartChatSession(connection_, login), LoginOutcome::kStarted);
    ASSERT_TRUE(ClaimName(connection_, "s-ann", "ann", kNow));
    HoldRoomStates(connect_string());
    ASSERT_TRUE(AwaitRoomStateSignal(connect_string(), 10s));
  }
  void TearDown() override {
    connection_.Close();
    ForgetRoomStates(connect_string());
    DatabaseTest::TearDown();
  }

  // Reads ann's session and keeps it, as a chat request does.
  void Keep() {
    const std::optional<db::ChangeListener::Mark> mark = SessionMark(connect_string());
    ASSERT_TRUE(mark);
    const std::optional<ChatSession> session = ReadChatSession(connection_, "s-ann", kNow);
    ASSERT_TRUE(session && !session->banned);
    KeepChatSession(connection_, connect_string(), "s-ann", *session, *mark);
  }
  bool Held() { return HeldChatSession(connect_string(), "s-ann", kNow).has_value(); }

  // Whether the held session is dropped once the change is announced.
  bool DroppedOnceSeen() {
    EXPECT_TRUE(AwaitChangesSeen(connect_string()));
    return !Held();
  }

  db::Connection connection_;
};

TEST_P(HeldSessionsTest, AnyChangeOfTheSessionTablesEndsWhatIsHeld) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"a session added",
       "INSERT INTO SITE_SESSION (ID_SESSION, KIND, USERNAME, CHATNAME, DATE_EXPIRES)"
       " VALUES ('s-bo', 'C', 'bo', 'bo', '2026-12-22 13:00:00')"},
      {"a session's expiry moved",
       "UPDATE SITE_SESSION SET DATE_EXPIRES = '2026-12-22 12:30:00' WHERE ID_SESSION = 's-bo'"},
      {"a session ended", "DELETE FROM SITE_SESSION WHERE ID_SESSION = 's-bo'"},
      {"a name held",
       "INSERT INTO SITE_NAME_HOLDER (USERNAME, ID_SESSION, DATE_TAKEN) VALUES ('cy', 's-cy', '2026-12-22 12:00:00')"},
      {"a hold taken over", "UPDATE SITE_NAME_HOLDER SET ID_SESSION = 's-dan' WHERE USERNAME = 'cy'"},
      {"a hold given up", "DELETE FROM SITE_NAME_HOLDER WHERE USERNAME = 'cy'"},
      {"a ban added",
       "INSERT INTO SITE_BAN (ID_BAN, KIND, BAN_VALUE, DATE_CREATED) VALUES (1, 'N', 'bo', '2026-12-22 11:00:00')"},
      {"a ban changed", "UPDATE SITE_BAN SET DATE_UNTIL = '2026-12-22 11:30:00' WHERE ID_BAN = 1"},
      {"a ban lifted", "DELETE FROM SITE_BAN WHERE ID_BAN = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Keep();
    EXPECT_TRUE(Held()) << "held while nothing changes";
    const int32_t version = engine() == db::Engine::kSqlite ? Scalar("SELECT VERSION FROM SITE_SESSION_VERSION") : 0;
    Exec({c.sql});
    if (engine() == db::Engine::kSqlite) {
      EXPECT_NE(Scalar("SELECT VERSION FROM SITE_SESSION_VERSION"), version) << "the sessions' version moved";
    }
    EXPECT_TRUE(DroppedOnceSeen());
  }
  // Banned by a statement: the next request reads the session, and the ban.
  Keep();
  Exec({"INSERT INTO SITE_BAN (ID_BAN, KIND, BAN_VALUE, DATE_CREATED) VALUES (2, 'N', 'ann', '2026-12-22 11:00:00')"});
  EXPECT_TRUE(DroppedOnceSeen());
  EXPECT_TRUE(ReadChatSession(connection_, "s-ann", kNow)->banned);
  Exec({"DELETE FROM SITE_BAN"});
  // Ended by a statement: not given out again, not even from memory.
  Keep();
  Exec({"DELETE FROM SITE_SESSION WHERE ID_SESSION = 's-ann'"});
  EXPECT_TRUE(DroppedOnceSeen());
  EXPECT_FALSE(ReadChatSession(connection_, "s-ann", kNow));
}

CORVALO_INSTANTIATE_DATABASE_TEST(HeldSessionsTest);

}  // namespace
}  // namespace corvalo::store
