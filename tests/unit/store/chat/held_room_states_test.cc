// Guards the rooms' states held in memory for the heartbeat: held while
// nothing changes (no statement), and equal to what reading the database
// gives after each kind of change a heartbeat sees, made on another
// connection outside the process's write path (seen within one poll on
// SQLite) or through the store (seen at once); while the listener is down
// (a killed connection, a database file gone) and after it comes back; and,
// on SQLite, for a database no host holds, by the room's version.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include <filesystem>

#include "db/change_listener.h"
#include "store/chat/held_room_states.h"
#include "store/chat/room_entry.h"
#include "store/chat/room_events.h"
#include "store/chat/sync_state.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using namespace std::chrono_literals;

std::string Describe(const SyncState& state) {
  std::ostringstream out;
  out << "visitor " << static_cast<int>(state.visitor) << ", newest " << state.newest << ", stamp "
      << (state.room_stamp_error ? "error"
          : state.room_stamp     ? state.room_stamp->ToText()
                                 : "none")
      << ", present";
  for (const SyncState::Row& row : state.present) out << ' ' << row.id_user << '@' << row.last_visit.ToText();
  return out.str();
}

class HeldRoomStatesTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    writer_.Open(connect_string());
    CreateSchema(writer_);
    writer_.Execute("INSERT INTO ROOM (ID_ROOM, TITLE, DATE_LASTEVENT) VALUES (1, 'Lobby', '2026-12-22 10:00:00')");
    for (int id : {5, 6}) {
      writer_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (" + std::to_string(id) + ", 'u" +
                      std::to_string(id) + "')");
      writer_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, " + std::to_string(id) +
                      ", '2026-12-22 10:00:00')");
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

  std::string Held(const std::string& user = "u5") {
    std::optional<SyncState> state = ReadSyncStateHeld([this] { return &reader_; }, connect_string(), 1, user);
    return state ? Describe(*state) : "no connection";
  }
  std::string Read(const std::string& user = "u5") { return Describe(ReadSyncState(reader_, 1, user)); }

  // The held answer once it equals the database's: on SQLite after one poll;
  // on PostgreSQL the notification may still be on its way for a moment.
  ::testing::AssertionResult HeldEqualsRead(const std::function<std::string()>& held_of,
                                            const std::function<std::string()>& read_of) {
    EXPECT_TRUE(AwaitChangesSeen(connect_string()));
    const std::string read = read_of();
    const std::string held = held_of();
    if (held == read) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "held: " << held << "\nread: " << read;
  }
  ::testing::AssertionResult HeldMatchesRead(const std::string& user = "u5") {
    return HeldEqualsRead([&] { return Held(user); }, [&] { return Read(user); });
  }

  // The statements a held read costs while nothing changes.
  uint64_t StatementsOfHeldRead(const std::string& user = "u5") {
    Held(user);
    const uint64_t before = db::StatementsRunOnThisThread();
    Held(user);
    return db::StatementsRunOnThisThread() - before;
  }

  db::Connection writer_;
  db::Connection reader_;
};

TEST_P(HeldRoomStatesTest, EveryChangeAHeartbeatSeesReplacesTheHeldState) {
  struct Case {
    const char* what;
    const char* sql;
    const char* visitor;
    bool shows = true;  // false: the visitor's heartbeat answers as before
  };
  const Case cases[] = {
      {"an event added", "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 40)", "u5"},
      {"an event link removed", "DELETE FROM ROOM_CHAT WHERE ID_CHAT = 40", "u5"},
      {"the room stamped", "UPDATE ROOM SET DATE_LASTEVENT = '2026-12-22 11:00:00' WHERE ID_ROOM = 1", "u5"},
      {"a last visit", "UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '2026-12-22 11:30:00' WHERE ID_USER = 6", "u5"},
      {"a break", "UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = 5", "u5"},
      {"a return", "UPDATE ROOM_CHATUSER SET PAUSE = NULL WHERE ID_USER = 5", "u5"},
      {"a present user renamed", "UPDATE USERS SET USERNAME = 'u5b' WHERE ID_USER = 5", "u5b"},
      {"a user's row gone", "DELETE FROM USERS WHERE ID_USER = 6", "u5b", false},
      {"a presence added",
       "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 7, "
       "'2026-12-22 10:00:00')",
       "u5b"},
      {"a presence removed", "DELETE FROM ROOM_CHATUSER WHERE ID_USER = 7", "u5b"},
      {"the room's stamp cleared", "UPDATE ROOM SET DATE_LASTEVENT = NULL WHERE ID_ROOM = 1", "u5b"},
      {"the room back", "UPDATE ROOM SET DATE_LASTEVENT = '2026-12-22 12:00:00' WHERE ID_ROOM = 1", "u5b"},
      {"the room removed", "DELETE FROM ROOM WHERE ID_ROOM = 1", "u5b"},
  };
  std::string present = "u5";  // the visitor present before the change
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(HeldMatchesRead(c.visitor));
    EXPECT_EQ(StatementsOfHeldRead(present), 0u) << "the state is held while nothing changes";
    present = c.visitor;
    const std::string held_before = Held(c.visitor);
    writer_.Execute(c.sql);
    EXPECT_TRUE(HeldMatchesRead(c.visitor));
    if (c.shows) {
      EXPECT_NE(Held(c.visitor), held_before) << "the change is one the heartbeat shows";
    }
  }
}

// A visitor who entered through another host may beat here before this
// host heard of the entry: a held state that does not hold the visitor is
// confirmed by a read rather than answered "absent", which would close the
// new window. A visitor really absent costs that one read.
TEST_P(HeldRoomStatesTest, AVisitorJustEnteredElsewhereIsNotAnsweredAbsent) {
  writer_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (7, 'u7')");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(AwaitChangesSeen(connect_string()));
    Held("u5");  // the state is held from before the entry
    ASSERT_EQ(StatementsOfHeldRead("u5"), 0u);
    writer_.Execute(
        "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 7, '2026-12-22 10:00:00')");
    std::optional<SyncState> state = ReadSyncStateHeld([this] { return &reader_; }, connect_string(), 1, "u7");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->visitor, Presence::kTakingPart);
    writer_.Execute("DELETE FROM ROOM_CHATUSER WHERE ID_USER = 7");
  }
  ASSERT_TRUE(AwaitChangesSeen(connect_string()));
  Held("u5");
  EXPECT_EQ(StatementsOfHeldRead("u7"), 1u) << "an absent visitor's answer is confirmed by one read";
}

// A list load takes its head from the held state: the same head as reading
// the database, after every change that moves what the list shows from, and
// without a statement while nothing changed.
TEST_P(HeldRoomStatesTest, TheListHeadFromTheHeldStateIsTheDatabasesOne) {
  auto describe = [](const ListHead& head) {
    return "visitor " + std::to_string(head.visitor) + ", newest " + std::to_string(head.newest) + ", present " +
           (head.present ? "yes" : "no") + ", floor " + std::to_string(head.floor);
  };
  auto matches = [&](const std::string& user) {
    return HeldEqualsRead([&] { return describe(ReadListHeadHeld(reader_, connect_string(), 1, user)); },
                          [&] { return describe(ReadListHead(reader_, 1, user)); });
  };
  struct Case {
    const char* what;
    const char* sql;
    const char* visitor;
  };
  const Case cases[] = {
      {"an event added", "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 40)", "u5"},
      {"an entry's floor set", "INSERT INTO ENTRY_FLOOR (ID_ROOM, ID_USER, FIRST_ID_CHAT) VALUES (1, 5, 40)", "u5"},
      {"the floor moved alone", "UPDATE ENTRY_FLOOR SET FIRST_ID_CHAT = 38 WHERE ID_USER = 5", "u5"},
      {"another visitor's floor", "INSERT INTO ENTRY_FLOOR (ID_ROOM, ID_USER, FIRST_ID_CHAT) VALUES (1, 6, 12)", "u6"},
      {"the visitor renamed", "UPDATE USERS SET USERNAME = 'u5b' WHERE ID_USER = 5", "u5b"},
      {"the visitor gone from the room", "DELETE FROM ROOM_CHATUSER WHERE ID_USER = 5", "u5b"},
      {"an absent user's floor", "UPDATE ENTRY_FLOOR SET FIRST_ID_CHAT = 39 WHERE ID_USER = 5", "u5b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer_.Execute(c.sql);
    EXPECT_TRUE(matches(c.visitor));
  }
  ASSERT_TRUE(matches("u6"));
  const uint64_t before = db::StatementsRunOnThisThread();
  ReadListHeadHeld(reader_, connect_string(), 1, "u6");
  EXPECT_EQ(db::StatementsRunOnThisThread() - before, 0u) << "a present visitor's head is held while nothing changes";
}

// The process's own chat writes move the Mark at their commit: the very
// next heartbeat shows them, on both engines, without waiting for a poll or
// a notification.
TEST_P(HeldRoomStatesTest, AWriteThroughTheStoreIsSeenAtOnce) {
  const Clock clock = [] { return automation::DateTime::Parse("2026-12-22 12:00:00").value(); };
  struct Case {
    const char* what;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"a posted message",
       [&] {
         NewEvent event;
         event.code = 3;
         event.text = "hello";
         event.room = 1;
         EXPECT_EQ(PostMessage(writer_, "u5", "", {}, event, -1, MessageRate{}, clock), PostOutcome::kStored);
       }},
      {"an entry",
       [&] {
         EntryRequest entry;
         entry.id_room = 1;
         entry.user_name = "u7";
         entry.event_text = "u7 comes in";
         EXPECT_EQ(EnterRoom(writer_, entry, clock).outcome, EntryOutcome::kEntered);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(HeldMatchesRead());
    ASSERT_EQ(StatementsOfHeldRead(), 0u);
    const std::string before = Held();
    c.write();
    const std::string held = Held();
    EXPECT_NE(held, before);
    EXPECT_EQ(held, Read());
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(HeldRoomStatesTest);

// SQLite only: the listener's connection polls the file. One that is gone
// (here renamed away; a file replaced under the connection is the same to
// the poll) puts the signal down: every heartbeat reads, a change made
// meanwhile included, until the file is back and a fresh connection starts
// a new epoch.
class SqlitePollTest : public HeldRoomStatesTest {};

TEST_P(SqlitePollTest, AFailedPollReadsTheDatabaseUntilThePollWorksAgain) {
  const std::string file = connect_string().substr(std::string("sqlite3://db=").size());
  EXPECT_TRUE(HeldMatchesRead());
  std::filesystem::rename(file, file + ".away");
  EXPECT_FALSE(AwaitChangesSeen(connect_string())) << "a poll of a file gone fails";
  EXPECT_FALSE(AwaitChangesSeen(connect_string())) << "and stays down while it is gone";
  writer_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = 5");
  EXPECT_EQ(Held(), Read());
  EXPECT_GT(StatementsOfHeldRead(), 0u) << "read while the signal is down";

  std::filesystem::rename(file + ".away", file);
  ASSERT_TRUE(AwaitRoomStateSignal(connect_string(), 10s)) << "the poll did not come back";
  EXPECT_TRUE(HeldMatchesRead());
  EXPECT_EQ(StatementsOfHeldRead(), 0u) << "held again";
  writer_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = NULL WHERE ID_USER = 5");
  EXPECT_TRUE(HeldMatchesRead());
  EXPECT_NE(Held().find("visitor 1"), std::string::npos) << "taking part again: " << Held();
}

// A database no host holds (no HoldRoomStates): the room's version, read
// with every heartbeat, tells whether the held state still stands, so a
// write beside it shows at once.
TEST_P(SqlitePollTest, WithoutAListenerEachHeartbeatReadsTheRoomsVersion) {
  ForgetRoomStates(connect_string());
  EXPECT_EQ(Held(), Read());
  EXPECT_EQ(StatementsOfHeldRead(), 1u) << "the version's one primary-key read";
  const std::string before = Held();
  writer_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = 5");
  EXPECT_NE(Held(), before);
  EXPECT_EQ(Held(), Read());
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlitePollTest, ::testing::Values(db::Engine::kSqlite), testing::EngineParamName());

class RoomStateListenerTest : public HeldRoomStatesTest {};

TEST_P(RoomStateListenerTest, AKilledListenerReadsTheDatabaseUntilItListensAgain) {
  auto listener = db::ChangeListener::For(connect_string(), kRoomChannel, kSqliteVersions);
  const int killed = listener->backend_pid();
  ASSERT_NE(killed, 0);
  EXPECT_TRUE(HeldMatchesRead());
  {
    db::Connection admin;
    admin.Open(connect_string());
    admin.Execute("SELECT pg_terminate_backend(?)", {automation::Variant(killed)});
  }
  // Once the listener knows its connection is gone it holds nothing: every
  // answer is the database's, a change made meanwhile included.
  for (int i = 0; i < 250 && listener->backend_pid() == killed; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(listener->backend_pid(), killed) << "the listener did not notice";
  writer_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = 5");
  EXPECT_EQ(Held(), Read());
  ASSERT_TRUE(listener->WaitUntilListening(10s)) << "the listener did not reconnect";
  EXPECT_NE(listener->backend_pid(), killed);
  EXPECT_TRUE(HeldMatchesRead());
  EXPECT_EQ(StatementsOfHeldRead(), 0u) << "held again";
  writer_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = NULL WHERE ID_USER = 5");
  EXPECT_TRUE(HeldMatchesRead());
  EXPECT_NE(Held().find("visitor 1"), std::string::npos) << "taking part again: " << Held();
}

INSTANTIATE_TEST_SUITE_P(Engines, RoomStateListenerTest, ::testing::Values(db::Engine::kPostgresql),
                         testing::EngineParamName());

}  // namespace
}  // namespace corvalo::store
