// Guards the chat object's lookups on both engines: exact names, nulls,
// 32-bit counters, presence, and that a failed write leaves nothing behind.
#include <gtest/gtest.h>

#include "automation/error.h"
#include "db/db_error.h"
#include "store/chat/chat_lookups.h"
#include "store/schema/schema.h"
#include "support/chat_page.h"
#include "support/lobby_database.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::DateTime;
using automation::Variant;

// Each TEST_P below runs once per database engine. The chat object gets the connection with each
// call, so the tests can check its writes through the same conn_.
class ChatLookupsTest : public testing::LobbyDatabaseTest {
 protected:
  // The page's clock is pinned to now_, which lets the presence test compare stored dates for
  // equality.
  void SetUp() override {
    LobbyDatabaseTest::SetUp();
    page_.chat.SetConnectString(connect_string());
    page_.page.server.SetNow(now_);
  }
  // Reads the first column of the first row, so the statement must yield one, as COUNT(*) does
  // even on an empty table. The typed zero selects the overload by position; Field also takes a
  // column name.
  int32_t Scalar(const std::string& sql) { return conn_.Query(sql)->Field(size_t{0}).ToInt32(); }

  testing::ChatPage page_;
  const DateTime now_ = *DateTime::FromCivil(2026, 12, 22, 10, 30, 0);
};

TEST_P(ChatLookupsTest, RegisterAndFindUsers) {
  core::Vintalk& chat = page_.chat;
  EXPECT_EQ(chat.RegisterUser(conn_, "ann", "", "", ""), 1) << "the first user gets number 1";
  EXPECT_EQ(chat.RegisterUser(conn_, "100%_b", "Lee", "Bo", "bo@example.org"), 2);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE LASTNAME IS NULL AND FIRSTNAME IS NULL AND EMAIL IS NULL"), 1)
      << "empty details are stored as nulls";

  // -1 means no such user. Taken as a LIKE pattern, "100%" would find "100%_b"; the stored name
  // taken as one would match "1000_b". The last name would match every row if its quotes ended the
  // SQL literal.
  struct Case {
    const char* name;
    int32_t id;
  } cases[] = {{"ann", 1},     {"ANN", -1}, {"100%_b", 2}, {"100%", -1},
               {"1000_b", -1}, {"%", -1},   {"", -1},      {"ann' OR '1'='1", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is kept on the object, and getID_USER looks up whichever was set last.
    chat.SetUserName(c.name);
    EXPECT_EQ(chat.getID_USER(conn_), c.id);
  }
  EXPECT_EQ(chat.getUserName(conn_, 2), "100%_b");
  EXPECT_EQ(chat.getUserName(conn_, 9), "");
  EXPECT_EQ(chat.getUserEmail(conn_, 2), "bo@example.org");
  EXPECT_EQ(chat.getUserEmail(conn_, 1), "");
  EXPECT_EQ(chat.getUserEmail(conn_, 9), "");
  EXPECT_EQ(chat.getIdentityByID(conn_, 2), "Bo Lee");
  EXPECT_EQ(chat.getIdentityByID(conn_, 1), "ann");
  EXPECT_EQ(chat.getIdentityByID(conn_, 9), "");
  // Null names fall back to the user name, but empty strings do not: '' and '' joined by a space
  // give " ".
  conn_.Execute("UPDATE USERS SET LASTNAME = '', FIRSTNAME = '' WHERE ID_USER = 1");
  EXPECT_EQ(chat.getIdentityByID(conn_, 1), " ") << "stored empty names are joined, not skipped";

  EXPECT_THROW(chat.RegisterUser(conn_, "ann", "", "", ""), db::DbError) << "user names are unique";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 2);

  // User 2 holds the highest number, so the highest remaining plus one would give 2 again.
  // GetCounter itself uses up nothing: the registration after it still gets 3.
  chat.deleteUser(conn_, 2);
  EXPECT_EQ(chat.GetCounter(conn_, "USERS", "ID_USER"), 3) << "a number once given is never given again";
  EXPECT_EQ(chat.RegisterUser(conn_, "cy", "", "", ""), 3);
  chat.deleteUser(conn_, 3);
  EXPECT_EQ(chat.RegisterUser(conn_, "dee", "", "", ""), 4);
}

TEST_P(ChatLookupsTest, CountersWorkPastSixteenBitsAndStopCleanlyAtThirtyTwo) {
  core::Vintalk& chat = page_.chat;
  // Inserted without RegisterUser, so the next number must take stored rows into account: 32767,
  // the signed 16-bit maximum, leads to 32768.
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (32767, 'old')");
  EXPECT_EQ(chat.RegisterUser(conn_, "next", "", "", ""), 32768);
  EXPECT_EQ(chat.GetCounter(conn_, "CHAT", "ID_CHAT"), 1);
  // This is the largest int32_t, so the next number has no valid value.
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (2147483647, 'last')");
  try {
    chat.RegisterUser(conn_, "overflow", "", "", "");
    FAIL() << "expected an overflow";
  } catch (const automation::AutomationError& e) {
    EXPECT_EQ(e.number(), automation::kOverflow);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'overflow'"), 0) << "nothing written";
  // A table name cannot be bound as a parameter, so a malformed one has to be refused before it
  // reaches the database.
  EXPECT_THROW(chat.GetCounter(conn_, "USERS; DROP TABLE ROOM", "ID_USER"), automation::AutomationError);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM"), 1);
}

TEST_P(ChatLookupsTest, PresenceInARoom) {
  core::Vintalk& chat = page_.chat;
  const int32_t ann = chat.RegisterUser(conn_, "ann", "", "", "");
  const int32_t bo = chat.RegisterUser(conn_, "bo", "", "", "");
  EXPECT_EQ(chat.ConnectUserRoom(conn_, 7, ann), 1) << "no such room";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 0);
  EXPECT_THROW(chat.getDATE_LASTEVENT(conn_, 1), automation::AutomationError) << "nobody entered yet";
  EXPECT_THROW(chat.getDATE_LASTEVENT(conn_, 7), automation::AutomationError) << "no such room";

  EXPECT_EQ(chat.ConnectUserRoom(conn_, 1, ann), 0);
  EXPECT_EQ(chat.getDATE_LASTEVENT(conn_, 1), now_);
  auto row = conn_.Query("SELECT DATE_LASTVISIT, PAUSE FROM ROOM_CHATUSER WHERE ID_USER = " + std::to_string(ann));
  EXPECT_EQ(row->Field("DATE_LASTVISIT"), Variant(now_));
  EXPECT_TRUE(row->Field("PAUSE").IsNull());
  EXPECT_EQ(chat.ConnectUserRoom(conn_, 1, bo), 0);
  // PAUSE is null for an active user and 'Y' for one on a break; two are in the room and one
  // counts.
  conn_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = " + std::to_string(bo));
  EXPECT_EQ(chat.getNbUsers(conn_, 1), 1) << "a paused user does not count";
  EXPECT_EQ(chat.getNbUsers(conn_, 2), 0);

  // A second presence row for the same user and room is refused, and the
  // room's stamp made in the same attempt is undone.
  page_.page.server.Advance(60);
  // The clock now reads 10:31:00, so a stamp that outlived the failed insert would differ from
  // now_.
  EXPECT_THROW(chat.ConnectUserRoom(conn_, 1, ann), db::DbError);
  EXPECT_EQ(chat.getDATE_LASTEVENT(conn_, 1), now_);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 2);
}

TEST_P(ChatLookupsTest, LastEventOfARoomIgnoresOtherRooms) {
  core::Vintalk& chat = page_.chat;
  EXPECT_EQ(chat.getLastIdChat(conn_, 1), 0);
  conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 5)");
  conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 40000)");
  // The highest number over all rooms would be 40001; room 1 must still answer 40000.
  conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (2, 40001)");
  EXPECT_EQ(chat.getLastIdChat(conn_, 1), 40000);
}

CORVALO_INSTANTIATE_DATABASE_TEST(ChatLookupsTest);

}  // namespace
}  // namespace corvalo::store
