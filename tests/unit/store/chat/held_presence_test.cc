// Guards the user list and the lobby composed from the rooms' held states:
// equal to what their own statements read after each kind of change either
// shows, made on another connection (seen within one poll on SQLite, one
// notification on PostgreSQL), in the database's own order; and read
// without a statement (the user list) or with the titles' one (the lobby)
// while nothing changes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "store/chat/held_room_states.h"
#include "store/chat/lobby_rooms.h"
#include "store/chat/presence.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using namespace std::chrono_literals;

std::string Describe(const std::vector<PresentUser>& users) {
  std::ostringstream out;
  for (const PresentUser& user : users) {
    out << user.id_user << (user.on_break ? " break" : "") << (user.registered ? "" : " unregistered") << " '"
        << user.user_name << "' " << user.first_name.value_or("(null)") << ' ' << user.last_name.value_or("(null)")
        << "; ";
  }
  return out.str();
}

std::string Describe(const std::vector<LobbyRoom>& rooms) {
  std::ostringstream out;
  for (const LobbyRoom& room : rooms) {
    out << room.id << " '" << room.title << "':";
    for (const std::string& name : room.present) out << " [" << name << ']';
    out << "; ";
  }
  return out.str();
}

class HeldPresenceTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    writer_.Open(connect_string());
    CreateSchema(writer_);
    for (const char* sql : {
             "INSERT INTO ROOM (ID_ROOM, TITLE, DATE_LASTEVENT) VALUES (1, 'Lobby', '2026-12-22 10:00:00')",
             "INSERT INTO ROOM (ID_ROOM, TITLE, DATE_LASTEVENT) VALUES (2, 'Garden', '2026-12-22 10:00:00')",
             // The names sort one way by user name and another by last and
             // first name; one user has none, one only a first name.
             "INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME, LASTNAME) VALUES (5, 'amy', 'Amy', 'Zorn')",
             "INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME, LASTNAME) VALUES (6, 'bob', 'Bob', 'Abel')",
             "INSERT INTO USERS (ID_USER, USERNAME) VALUES (7, 'cat')",
             "INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME) VALUES (8, 'dan', 'Dan')",
             "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 5, '2026-12-22 10:00:00')",
             "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 6, '2026-12-22 10:00:00')",
             "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 7, '2026-12-22 10:00:00')",
             "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (2, 8, '2026-12-22 10:00:00')",
         }) {
      writer_.Execute(sql);
    }
    HoldRoomStates(connect_string());
    ASSERT_TRUE(AwaitRoomStateSignal(connect_string(), 10s));
    reader_.Open(connect_string());
  }
  void TearDown() override {
    reader_.Close();
    writer_.Close();
    ForgetRoomStates(connect_string());
    DatabaseTest::TearDown();
  }

  std::string HeldUsers(int32_t room) {
    auto users = ListPresentUsersHeld([this] { return &reader_; }, connect_string(), room);
    return users ? Describe(*users) : "no connection";
  }
  std::string HeldLobby() { return Describe(ListLobbyRoomsHeld(reader_, connect_string())); }

  // What the held reads give once the change has been announced, against
  // what the statements read.
  ::testing::AssertionResult HeldEqualsRead() {
    EXPECT_TRUE(AwaitChangesSeen(connect_string()));
    std::string failures;
    for (int32_t room : {1, 2}) {
      const std::string read = Describe(ListPresentUsers(reader_, room));
      const std::string held = HeldUsers(room);
      if (held != read) failures += "room " + std::to_string(room) + " held: " + held + "\n  read: " + read + "\n";
    }
    const std::string read = Describe(ListLobbyRooms(reader_));
    const std::string held = HeldLobby();
    if (held != read) failures += "lobby held: " + held + "\n  read: " + read + "\n";
    if (failures.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << failures;
  }

  uint64_t StatementsOf(const std::function<void()>& read) {
    const uint64_t before = db::StatementsRunOnThisThread();
    read();
    return db::StatementsRunOnThisThread() - before;
  }

  db::Connection writer_;
  db::Connection reader_;
};

TEST_P(HeldPresenceTest, TheHeldUserListAndLobbyAreTheDatabasesAfterEachChange) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"a break", "UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_ROOM = 1 AND ID_USER = 6"},
      {"a return", "UPDATE ROOM_CHATUSER SET PAUSE = NULL WHERE ID_ROOM = 1 AND ID_USER = 6"},
      {"a last name changed", "UPDATE USERS SET LASTNAME = 'Baker' WHERE ID_USER = 5"},
      {"a first name cleared", "UPDATE USERS SET FIRSTNAME = NULL WHERE ID_USER = 6"},
      {"a first name given", "UPDATE USERS SET FIRSTNAME = 'Cat', LASTNAME = 'Aa' WHERE ID_USER = 7"},
      {"a user renamed", "UPDATE USERS SET USERNAME = 'zed' WHERE ID_USER = 5"},
      {"a presence added",
       "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (2, 6, '2026-12-22 10:00:00')"},
      {"a user present in two rooms renamed", "UPDATE USERS SET LASTNAME = 'Young' WHERE ID_USER = 6"},
      {"a user's row gone", "DELETE FROM USERS WHERE ID_USER = 7"},
      {"a presence removed", "DELETE FROM ROOM_CHATUSER WHERE ID_ROOM = 1 AND ID_USER = 5"},
      {"a room's title changed", "UPDATE ROOM SET TITLE = 'Hall' WHERE ID_ROOM = 1"},
      {"a room added", "INSERT INTO ROOM (ID_ROOM, TITLE, DATE_LASTEVENT) VALUES (3, 'Attic', '2026-12-22 10:00:00')"},
      {"a room emptied", "DELETE FROM ROOM_CHATUSER WHERE ID_ROOM = 2"},
      {"a room removed", "DELETE FROM ROOM WHERE ID_ROOM = 2"},
  };
  ASSERT_TRUE(HeldEqualsRead());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string users_before = HeldUsers(1) + HeldUsers(2);
    const std::string lobby_before = HeldLobby();
    EXPECT_EQ(StatementsOf([&] { HeldUsers(1); }), 0u) << "the user list is held while nothing changes";
    EXPECT_EQ(StatementsOf([&] { HeldLobby(); }), 1u) << "the lobby reads only the titles while nothing changes";
    writer_.Execute(c.sql);
    EXPECT_TRUE(HeldEqualsRead());
    EXPECT_TRUE(HeldUsers(1) + HeldUsers(2) != users_before || HeldLobby() != lobby_before)
        << "the change is one the user list or the lobby shows";
  }
}

// A database whose rooms no host holds reads the lobby as before, in one
// statement, and each user list as its own.
TEST_P(HeldPresenceTest, WithoutAListenerTheLobbyIsOneStatement) {
  ForgetRoomStates(connect_string());
  EXPECT_EQ(Describe(ListLobbyRoomsHeld(reader_, connect_string())), Describe(ListLobbyRooms(reader_)));
  EXPECT_EQ(StatementsOf([&] { HeldLobby(); }), 1u);
  EXPECT_EQ(HeldUsers(1), Describe(ListPresentUsers(reader_, 1)));
}

// A database made when only a change of user name moved the rooms: opening
// it again gives the first and last names their trigger.
TEST_P(HeldPresenceTest, ADatabaseMadeBeforeNamesMovedTheRoomsGetsTheirTrigger) {
  if (engine() == db::Engine::kSqlite) {
    writer_.Execute("DROP TRIGGER TR_USERS_SEEN_3");
  } else {
    writer_.Execute(
        "CREATE OR REPLACE TRIGGER TR_USERS_SEEN AFTER INSERT OR UPDATE OF USERNAME OR DELETE ON USERS"
        " FOR EACH ROW EXECUTE FUNCTION CORVALO_USER_ROW_CHANGED()");
  }
  auto version = [&] {
    auto rows = reader_.Query("SELECT VERSION FROM ROOM_VERSION WHERE ID_ROOM = 1");
    return rows->Eof() ? 0 : rows->Field(size_t{0}).ToInt32();
  };
  const int32_t before = version();
  writer_.Execute("UPDATE USERS SET LASTNAME = 'Old' WHERE ID_USER = 5");
  ASSERT_EQ(version(), before) << "the trigger was dropped";
  CreateSchema(writer_);
  writer_.Execute("UPDATE USERS SET LASTNAME = 'New' WHERE ID_USER = 5");
  EXPECT_NE(version(), before);
  EXPECT_TRUE(HeldEqualsRead());
}

CORVALO_INSTANTIATE_DATABASE_TEST(HeldPresenceTest);

}  // namespace
}  // namespace corvalo::store
