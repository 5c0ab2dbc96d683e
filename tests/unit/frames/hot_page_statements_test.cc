// Guards what the pages every open window asks for over and over cost the
// database: the heartbeat, a message-list load and a user-list load each run
// a fixed number of statements, however many events and users they show. A
// lookup per row or per user coming back shows here as a changed count.
//
// On SQLite the heartbeat reads the room's version (one primary-key read)
// and, only when the room changed since it was last read, the room's state:
// two statements after a change, one while nothing changes. PostgreSQL
// without the change listener (store/chat/held_room_states.h) reads the state each
// time: one statement.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "db/change_listener.h"
#include "db/connection.h"
#include "store/chat/held_room_states.h"
#include "support/chat_database.h"

namespace corvalo::core {
namespace {

class HotPageStatementsTest : public testing::ChatDatabaseTest {
 protected:
  void SetUp() override {
    testing::ChatDatabaseTest::SetUp();
    conn_.Execute("UPDATE ROOM SET DATE_LASTEVENT = '2026-12-22 10:00:00' WHERE ID_ROOM = 1");
    for (int32_t id : {5, 6, 7}) AddPresentUser(id, "user" + std::to_string(id));
    // Visits of now: the heartbeat has no visit of its visitor to renew.
    conn_.Execute("UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '2026-12-22 10:30:00'");
    conn_.Execute("UPDATE USERS SET FIRSTNAME = 'F', LASTNAME = 'L', EMAIL = 'u@example.org' WHERE ID_USER = 6");
  }

  // Public and private messages `first` to `last` from each of the three users.
  void AddMessages(int32_t first, int32_t last) {
    for (int32_t id = first; id <= last; ++id) {
      const int32_t from = 5 + id % 3;
      const std::string to = id % 4 == 0 ? "5" : "NULL";
      conn_.Execute("INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, TEXT, DATE_CREATION) VALUES (" +
                    std::to_string(id) + ", " + (to == "NULL" ? "3" : "4") + ", " + std::to_string(from) + ", " + to +
                    ", 'm', '2026-12-22 10:00:00')");
      conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, " + std::to_string(id) + ")");
    }
  }

  // The page one request of user5 shows, and the statements it ran.
  std::string Show(const std::string& query, std::initializer_list<std::pair<const char*, const char*>> values,
                   uint64_t& statements) {
    auto page = NewPage();
    page->chat.SetUserName("user5");
    page->page.request.SetQuery("QUERY", query);
    page->page.request.SetQuery("ID_ROOM", "1");
    for (const auto& [name, value] : values) page->page.request.SetForm(name, value);
    automation::Variant room(1);
    const uint64_t before = db::StatementsRunOnThisThread();
    page->chat.ShowRoom(room);
    statements = db::StatementsRunOnThisThread() - before;
    return page->Output();
  }

  // The statements one request of user5 runs.
  uint64_t StatementsOf(const std::string& query, std::initializer_list<std::pair<const char*, const char*>> values,
                        int16_t max_msg_disp = 0) {
    auto page = NewPage();
    page->chat.SetUserName("user5");
    page->chat.SetMaxMsgDisp(max_msg_disp);
    page->page.request.SetQuery("QUERY", query);
    page->page.request.SetQuery("ID_ROOM", "1");
    for (const auto& [name, value] : values) page->page.request.SetForm(name, value);
    automation::Variant room(1);
    const uint64_t before = db::StatementsRunOnThisThread();
    page->chat.ShowRoom(room);
    EXPECT_EQ(page->Output().find("Error"), std::string::npos) << page->Output();
    return db::StatementsRunOnThisThread() - before;
  }
};

TEST_P(HotPageStatementsTest, EachHotPageRunsAFixedNumberOfStatements) {
  struct Case {
    const char* what;
    const char* query;
    std::initializer_list<std::pair<const char*, const char*>> values;
    int16_t max_msg_disp;
    uint64_t statements;
    uint64_t on_sqlite;  // where the heartbeat's held state changes the count
  };
  // The events change before each round: its first heartbeat reads the room.
  const Case cases[] = {
      {"heartbeat, room changed",
       "CHAT_SYNC",
       {{"DATE_LASTEVENT", "2026-12-22 10:00:00"}, {"ID_CHAT_INDEX", "0"}},
       0,
       1,
       2},
      {"heartbeat, nothing new",
       "CHAT_SYNC",
       {{"DATE_LASTEVENT", "2026-12-22 10:00:00"}, {"ID_CHAT_INDEX", "0"}},
       0,
       1,
       1},
      {"heartbeat, first load", "CHAT_SYNC", {{"ID_CHAT_INDEX", "0"}}, 0, 1, 1},
      {"message list, whole history", "CHAT_MSG_LIST", {{"ID_CHAT_INDEX", "0"}}, 0, 2, 2},
      {"message list, one page", "CHAT_MSG_LIST", {{"ID_CHAT_INDEX", "0"}, {"PAGE", "2"}}, 10, 3, 3},
      // The rows are counted only when there are pages to link to.
      {"message list, first of several pages", "CHAT_MSG_LIST", {{"ID_CHAT_INDEX", "0"}}, 2, 3, 3},
      {"message list, the only page", "CHAT_MSG_LIST", {{"ID_CHAT_INDEX", "0"}}, 100, 2, 2},
      {"user list", "CHAT_USER_LIST", {}, 0, 1, 1},
  };
  for (int32_t events : {3, 60}) {
    conn_.Execute("DELETE FROM ROOM_CHAT");
    conn_.Execute("DELETE FROM CHAT");
    AddMessages(1, events);
    for (const Case& c : cases) {
      EXPECT_EQ(StatementsOf(c.query, c.values, c.max_msg_disp),
                engine() == db::Engine::kSqlite ? c.on_sqlite : c.statements)
          << c.what << ", " << events << " events";
    }
  }
}

// A visitor gone is answered once, and its window closes: the held state's
// "absent" is confirmed by one read more, since it may predate an entry made
// through another host.
TEST_P(HotPageStatementsTest, AVisitorOnABreakCostsTheHeartbeatNoMoreThanOneTakingPartAndOneGoneOneReadMore) {
  const uint64_t after_change = engine() == db::Engine::kSqlite ? 2 : 1;
  conn_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = 5");
  EXPECT_EQ(StatementsOf("CHAT_SYNC", {{"ID_CHAT_INDEX", "0"}}), after_change);
  EXPECT_EQ(StatementsOf("CHAT_SYNC", {{"ID_CHAT_INDEX", "0"}}), 1u);
  conn_.Execute("DELETE FROM ROOM_CHATUSER WHERE ID_USER = 5");
  EXPECT_EQ(StatementsOf("CHAT_SYNC", {{"ID_CHAT_INDEX", "0"}}), after_change);
  EXPECT_EQ(StatementsOf("CHAT_SYNC", {{"ID_CHAT_INDEX", "0"}}), after_change);
}

// An open window renews its visitor's stale visit once, in one write, and
// then beats as before.
TEST_P(HotPageStatementsTest, AStaleVisitIsRenewedOnce) {
  const uint64_t read = engine() == db::Engine::kSqlite ? 2 : 1;
  conn_.Execute("UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '2026-12-22 10:20:00' WHERE ID_USER = 5");
  // The write is one statement on SQLite; PostgreSQL's also sets up and
  // takes the room's lock.
  const uint64_t renewal = engine() == db::Engine::kSqlite ? 1 : 3;
  EXPECT_EQ(StatementsOf("CHAT_SYNC", {{"ID_CHAT_INDEX", "0"}}), read + renewal) << "the state, the renewal";
  EXPECT_EQ(Text("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_USER = 5"), "2026-12-22 10:30:00");
  EXPECT_EQ(StatementsOf("CHAT_SYNC", {{"ID_CHAT_INDEX", "0"}}), read) << "the state after the renewal";
  EXPECT_EQ(StatementsOf("CHAT_SYNC", {{"ID_CHAT_INDEX", "0"}}), 1u) << "nothing new";
}

// With the room's rows and their senders' names held, a list load runs no
// statement, however many events the room holds and whichever page it
// shows: its head comes with the room's state that the heartbeat holds. The
// first load after a change reads that state and the rows: all of them the
// first time and after an event was deleted, the new ones alone after new
// messages, once a statement has checked that the held ones are still the
// room's; a name not yet held is read once.
TEST_P(HotPageStatementsTest, AHeldRoomsListRunsNoStatement) {
  store::HoldRoomStates(connect_string());
  ASSERT_TRUE(store::AwaitRoomStateSignal(connect_string(), std::chrono::seconds(10)));
  std::shared_ptr<db::ChangeListener> listener = store::RoomStateListener(connect_string());
  struct Round {
    const char* what;
    std::function<void()> change;
    uint64_t first_load;
  };
  const Round rounds[] = {
      {"3 events: the room's state, rows, names", [&] { AddMessages(1, 3); }, 3},
      {"57 messages more: the room's state, the check, the new rows", [&] { AddMessages(4, 60); }, 3},
      {"one message more: the room's state, the check, the new row", [&] { AddMessages(61, 61); }, 3},
      {"an event removed (the room's count of changes moved): the room's state, rows",
       [&] {
         conn_.Execute("DELETE FROM ROOM_CHAT WHERE ID_CHAT = 30");
         conn_.Execute("DELETE FROM CHAT WHERE ID_CHAT = 30");
       },
       2},
  };
  for (const Round& round : rounds) {
    // One transaction, announced once: the test waits for its announcement,
    // so that no later one moves the room's Mark between the loads.
    const auto before = listener->MarkOf(1);
    {
      db::WriteTransaction transaction(conn_, {"CHAT", "ROOM_CHAT"});
      round.change();
      transaction.Commit();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listener->MarkOf(1) == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(listener->MarkOf(1), before) << "the change was announced";
    EXPECT_EQ(StatementsOf("CHAT_MSG_LIST", {{"ID_CHAT_INDEX", "0"}}, 2), round.first_load) << round.what;
    // The first time, a page whose senders are not all held reads their
    // names; from then on nothing.
    for (const char* pass : {"first", "again"}) {
      const uint64_t most = std::string_view(pass) == "first" ? 1 : 0;
      for (const char* page : {"1", "2"}) {
        EXPECT_LE(StatementsOf("CHAT_MSG_LIST", {{"ID_CHAT_INDEX", "0"}, {"PAGE", page}}, 2), most)
            << pass << ", page " << page << " after " << round.what;
      }
      EXPECT_LE(StatementsOf("CHAT_MSG_LIST", {{"ID_CHAT_INDEX", "0"}}, 0), most)
          << pass << ", no paging after " << round.what;
    }
  }
  store::ForgetRoomStates(connect_string());
}

// With the room's state held, a user-list load runs no statement and shows
// the page a read of the database shows.
TEST_P(HotPageStatementsTest, AHeldRoomsUserListRunsNoStatementAndShowsTheSamePage) {
  uint64_t statements = 0;
  const std::string read = Show("CHAT_USER_LIST", {{"ID_USER_SELECTED", "6"}}, statements);
  EXPECT_NE(read.find("<option selected value='6' STYLE='color="), std::string::npos) << read;
  EXPECT_NE(read.find(">F&nbspL</option>"), std::string::npos) << read;
  store::HoldRoomStates(connect_string());
  ASSERT_TRUE(store::AwaitRoomStateSignal(connect_string(), std::chrono::seconds(10)));
  Show("CHAT_USER_LIST", {{"ID_USER_SELECTED", "6"}}, statements);
  const std::string held = Show("CHAT_USER_LIST", {{"ID_USER_SELECTED", "6"}}, statements);
  EXPECT_EQ(statements, 0u);
  EXPECT_EQ(held, read);
  store::ForgetRoomStates(connect_string());
}

CORVALO_INSTANTIATE_DATABASE_TEST(HotPageStatementsTest);

}  // namespace
}  // namespace corvalo::core
