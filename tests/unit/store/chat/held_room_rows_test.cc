// Guards a room's rows held for all its visitors' list loads: taken from
// memory while the room's Mark and newest event stay (no statement for the
// rows); after a new message (announced or not) only the new rows are read,
// unless an older event went or came late, or a new one sorts before the
// held ones, or a stored event was rewritten; read again when a visitor asks
// further back or another listener
// counts the Marks; names as stored, held until a change of a name moves
// the names' Mark; a range too long to hold is left to the database.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/change_listener.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "store/chat/held_room_rows.h"
#include "store/chat/held_room_states.h"
#include "store/chat/room_events.h"
#include "store/chat/room_history.h"
#include "store/schema/schema.h"
#include "support/lobby_database.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using namespace std::chrono_literals;
using automation::Variant;

class HeldRoomRowsTest : public testing::LobbyDatabaseTest {
 protected:
  void SetUp() override {
    LobbyDatabaseTest::SetUp();
    for (int id : {5, 6, 7}) {
      conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (" + std::to_string(id) + ", 'u" +
                    std::to_string(id) + "')");
      conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, " + std::to_string(id) +
                    ", '2026-12-22 10:00:00')");
    }
    HoldRoomStates(connect_string());
    ASSERT_TRUE(AwaitRoomStateSignal(connect_string(), 10s));
  }
  void TearDown() override {
    ForgetRoomStates(connect_string());
    ForgetRoomRows(connect_string());
    LobbyDatabaseTest::TearDown();
  }

  // Stores event `id` in room 1, `from` to `to` (-1: none), at `time`.
  void Event(int32_t id, int32_t from, int32_t to, const std::string& time = "10:00:00") {
    auto user = [](int32_t n) { return n == -1 ? Variant::Null() : Variant(n); };
    conn_.Execute(
        "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, TEXT, DATE_CREATION) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {Variant(id), Variant(to == -1 ? 3 : 4), user(from), user(to), Variant("m" + std::to_string(id)),
         Variant("2026-12-22 " + time)});
    conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, ?)", {Variant(id)});
  }

  // What `user`'s load from `floor` shows under `mark` (newest first, as
  // "text by from-name"), or "database" when it must read the database;
  // `statements` gets how many it ran.
  std::vector<std::string> Load(const RoomRowsMark& mark, const std::string& user, int32_t floor,
                                uint64_t* statements = nullptr) {
    const uint64_t before = db::StatementsRunOnThisThread();
    const ListHead head = ReadListHead(conn_, 1, user);
    EventFilter filter;
    filter.id_room = 1;
    filter.visitor = head.visitor;
    filter.first_event = floor;
    const OpenConnection open = [this] { return &conn_; };
    std::optional<HeldEvents> held = HoldVisibleEvents(open, connect_string(), mark, head, filter);
    std::vector<std::string> shown;
    if (!held) {
      shown.push_back("database");
    } else {
      const std::optional<std::vector<EventRow>> rows = held->Rows(open, connect_string(), true, 0, held->count());
      for (const EventRow& row : *rows) shown.push_back(row.text + " by " + row.from_name);
    }
    if (statements != nullptr) *statements = db::StatementsRunOnThisThread() - before;
    return shown;
  }
  RoomRowsMark Mark() {
    std::optional<RoomRowsMark> mark = MarkRoomRows(connect_string(), 1);
    EXPECT_TRUE(mark.has_value());
    return mark ? *mark : RoomRowsMark{};
  }
};

using Shown = std::vector<std::string>;

TEST_P(HeldRoomRowsTest, HeldWhileNothingChangesAndEachVisitorSeesItsOwn) {
  Event(1, 5, -1);
  Event(2, 5, 6);  // private, u5 to u6
  Event(3, -1, -1);
  const RoomRowsMark mark = Mark();
  uint64_t statements = 0;
  EXPECT_EQ(Load(mark, "u6", 1, &statements), (Shown{"m3 by ", "m2 by u5", "m1 by u5"}));
  EXPECT_EQ(statements, 3u) << "head, range, names";
  EXPECT_EQ(Load(mark, "u7", 2, &statements), (Shown{"m3 by "})) << "another's private message and the floor";
  EXPECT_EQ(statements, 1u) << "head only: no user named among the rows shown";
  EXPECT_EQ(Load(mark, "u5", 1, &statements), (Shown{"m3 by ", "m2 by u5", "m1 by u5"}));
  EXPECT_EQ(statements, 1u) << "head only, the rows and their names from memory";
}

TEST_P(HeldRoomRowsTest, WhatChangesIsSeenAtTheNextLoad) {
  Event(1, 5, -1);
  const RoomRowsMark mark = Mark();
  ASSERT_EQ(Load(mark, "u5", 1), (Shown{"m1 by u5"}));

  // A message whose announcement has not arrived (the Mark taken before it
  // is still the room's): the room's newest number tells.
  Event(2, 6, -1);
  EXPECT_EQ(Load(mark, "u5", 1), (Shown{"m2 by u6", "m1 by u5"}));

  // Names changed anywhere, once their announcement came; a user who has
  // gone keeps the name the events were posted under.
  conn_.Execute("UPDATE USERS SET FIRSTNAME = 'Ann', LASTNAME = 'Lee' WHERE ID_USER = 5");
  conn_.Execute("DELETE FROM USERS WHERE ID_USER = 6");
  ASSERT_TRUE(AwaitChangesSeen(connect_string()));
  EXPECT_EQ(Load(mark, "u5", 1), (Shown{"m2 by u6", "m1 by Ann Lee"}));

  // An event deleted by the operator, which moves the room's Mark.
  ASSERT_TRUE(DeleteRoomEvent(connect_string(), 1, 1));
  EXPECT_EQ(Load(Mark(), "u5", 1), (Shown{"m2 by u6"}));
}

// The names a held load shows are those the database gives, after each kind
// of change another connection makes to what the events show of a user,
// once its announcement came; a rewrite with the same values moves nothing.
// The database was laid out before the triggers that announce the names.
TEST_P(HeldRoomRowsTest, HeldNamesAreTheStoredOnesAfterEachChange) {
  const bool pg = engine() == db::Engine::kPostgresql;
  for (const char* trigger :
       pg ? std::vector<const char*>{"TR_USERS_NAMED ON USERS", "TR_USERS_GONE_NAMED ON USERS",
                                     "TR_USERS_CLEARED_NAMED ON USERS", "TR_DEPARTED_USER_NAMED ON DEPARTED_USER",
                                     "TR_DEPARTED_USER_GONE_NAMED ON DEPARTED_USER"}
          : std::vector<const char*>{"TR_USERS_NAMED_0", "TR_USERS_NAMED_1", "TR_DEPARTED_USER_NAMED_0",
                                     "TR_DEPARTED_USER_NAMED_1"}) {
    conn_.Execute(std::string("DROP TRIGGER ") + trigger);
  }
  CreateSchema(conn_);
  // u8 posted and left the room: nothing it changes moves the room's Mark.
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, EMAIL) VALUES (8, 'u8', 'u8@example.org')");
  Event(1, 8, -1);
  Event(2, 5, 8, "10:00:01");  // private, u5 to u8
  Event(3, 6, -1, "10:00:02");
  // u9, a guest without an address, posted too.
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME) VALUES (9, 'u9', 'Nine')");
  Event(4, 9, -1, "10:00:03");
  db::Connection other;
  other.Open(connect_string());
  auto describe = [](const EventRow& row) {
    return row.text + " " + row.from_name + " <" + row.from_email + "> to " + row.to_name + " <" + row.to_email + ">";
  };
  auto held = [&] {
    const ListHead head = ReadListHead(conn_, 1, "u5");
    EventFilter filter;
    filter.id_room = 1;
    filter.visitor = head.visitor;
    const OpenConnection open = [this] { return &conn_; };
    std::optional<HeldEvents> events = HoldVisibleEvents(open, connect_string(), Mark(), head, filter);
    std::vector<std::string> shown;
    if (!events) return shown;
    const std::optional<std::vector<EventRow>> rows = events->Rows(open, connect_string(), true, 0, events->count());
    for (const EventRow& row : *rows) shown.push_back(describe(row));
    return shown;
  };
  auto read = [&] {
    const ListHead head = ReadListHead(conn_, 1, "u5");
    EventFilter filter;
    filter.id_room = 1;
    filter.visitor = head.visitor;
    VisibleEvents events(conn_, filter, true, {});
    std::vector<std::string> shown;
    for (EventRow row; events.Next(row);) shown.push_back(describe(row));
    return shown;
  };
  struct Case {
    const char* what;
    const char* statement;
    bool changes;  // whether what the events show changes
  };
  const Case cases[] = {
      {"a sender not present renamed", "UPDATE USERS SET USERNAME = 'u8b' WHERE ID_USER = 8", true},
      {"its first and last names given", "UPDATE USERS SET FIRSTNAME = 'Bo', LASTNAME = 'Dee' WHERE ID_USER = 8", true},
      {"a present sender's address changed", "UPDATE USERS SET EMAIL = 'five@example.org' WHERE ID_USER = 5", true},
      {"the same values written again (an entry does)",
       "UPDATE USERS SET FIRSTNAME = 'Bo', LASTNAME = 'Dee', EMAIL = 'u8@example.org' WHERE ID_USER = 8", false},
      {"a sender without an address deleted: its name stays, as shown", "DELETE FROM USERS WHERE ID_USER = 9", false},
      {"the sender deleted: its name stays, its address goes", "DELETE FROM USERS WHERE ID_USER = 8", true},
      {"the departed sender's name mended by hand", "UPDATE DEPARTED_USER SET USERNAME = 'u8c', FIRSTNAME = NULL",
       true},
      {"the departed sender's name removed by hand", "DELETE FROM DEPARTED_USER", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = held();
    ASSERT_EQ(before, read()) << "held before the change";
    const std::optional<db::ChangeListener::Mark> names_before =
        RoomStateListener(connect_string())->MarkOf(kUserNamesVersion);
    other.Execute(c.statement);
    ASSERT_TRUE(AwaitChangesSeen(connect_string()));
    EXPECT_EQ(RoomStateListener(connect_string())->MarkOf(kUserNamesVersion) != names_before, c.changes)
        << "the names' Mark moved";
    EXPECT_EQ(held(), read());
    EXPECT_EQ(held() != before, c.changes) << "the change shows";
  }
  other.Close();
}

TEST_P(HeldRoomRowsTest, ANewMessageReadsOnlyTheNewRows) {
  Event(1, 5, -1);
  Event(2, 6, -1);
  ASSERT_EQ(Load(Mark(), "u5", 1), (Shown{"m2 by u6", "m1 by u5"}));
  // The statements' count shows whether a load read the held rows again.
  Event(3, 7, -1);
  db::ChangeListener::NoteChange(1);
  uint64_t statements = 0;
  EXPECT_EQ(Load(Mark(), "u5", 1, &statements), (Shown{"m3 by u7", "m2 by u6", "m1 by u5"}));
  EXPECT_EQ(statements, 4u) << "head, the check of the held rows, the new row, names";

  // A moved Mark with no new event (someone entering, say).
  db::ChangeListener::NoteChange(1);
  EXPECT_EQ(Load(Mark(), "u5", 1, &statements), (Shown{"m3 by u7", "m2 by u6", "m1 by u5"}));
  EXPECT_EQ(statements, 2u) << "head and the check; the names held";

  // A room that keeps only its newest events drops its oldest with each new
  // one (the link stays): the held rows above it still serve.
  conn_.Execute("DELETE FROM CHAT WHERE ID_CHAT = 1");
  Event(4, 5, -1);
  db::ChangeListener::NoteChange(1);
  EXPECT_EQ(Load(Mark(), "u5", 1, &statements), (Shown{"m4 by u5", "m3 by u7", "m2 by u6"}));
  EXPECT_EQ(statements, 3u) << "head, the check, the new row; its sender's name held";
}

// Changes that the held rows plus the new ones would miss: each load after
// them shows what the database holds.
TEST_P(HeldRoomRowsTest, AChangeOfTheHeldEventsIsSeen) {
  struct Timed {
    int32_t id;
    std::string time;
  };
  struct Case {
    const char* what;
    std::vector<Timed> held;
    std::vector<std::string> statements;  // run before the new events are stored
    std::vector<Timed> added;
    Shown shown;
  };
  const Case cases[] = {
      {"an event deleted with its link",
       {{1, "10:00:00"}, {2, "10:00:00"}, {3, "10:00:00"}},
       {"DELETE FROM ROOM_CHAT WHERE ID_CHAT = 2", "DELETE FROM CHAT WHERE ID_CHAT = 2"},
       {{4, "10:00:00"}},
       {"m4", "m3", "m1"}},
      {"an event pruned, its link left behind",
       {{1, "10:00:00"}, {2, "10:00:00"}, {3, "10:00:00"}},
       {"DELETE FROM CHAT WHERE ID_CHAT = 1"},
       {{4, "10:00:00"}},
       {"m4", "m3", "m2"}},
      {"the newest event deleted",
       {{1, "10:00:00"}, {2, "10:00:00"}, {3, "10:00:00"}},
       {"DELETE FROM ROOM_CHAT WHERE ID_CHAT = 3", "DELETE FROM CHAT WHERE ID_CHAT = 3"},
       {},
       {"m2", "m1"}},
      {"a lower number committed after a higher one",
       {{1, "10:00:00"}, {3, "10:00:00"}},
       {},
       {{2, "10:00:00"}, {4, "10:00:00"}},
       {"m4", "m3", "m2", "m1"}},
      {"a new event dated before the last held one",
       {{1, "10:00:05"}, {2, "10:00:10"}},
       {},
       {{3, "10:00:07"}},
       {"m2", "m3", "m1"}},
      // Written beside the server, with no new event to bring the change.
      {"an event's text rewritten by hand",
       {{1, "10:00:00"}, {2, "10:00:00"}},
       {"UPDATE CHAT SET TEXT = 'm9' WHERE ID_CHAT = 1"},
       {},
       {"m2", "m9"}},
      {"an event's time rewritten by hand",
       {{1, "10:00:00"}, {2, "10:00:05"}},
       {"UPDATE CHAT SET DATE_CREATION = '2026-12-22 10:00:09' WHERE ID_CHAT = 1"},
       {},
       {"m1", "m2"}},
      {"the oldest event removed with its link",
       {{1, "10:00:00"}, {2, "10:00:00"}},
       {"DELETE FROM ROOM_CHAT WHERE ID_CHAT = 1", "DELETE FROM CHAT WHERE ID_CHAT = 1"},
       {},
       {"m2"}},
  };
  for (const Case& c : cases) {
    conn_.Execute("DELETE FROM ROOM_CHAT");
    conn_.Execute("DELETE FROM CHAT");
    ForgetRoomRows(connect_string());
    for (const Timed& event : c.held) Event(event.id, -1, -1, event.time);
    Shown held;
    for (auto event = c.held.rbegin(); event != c.held.rend(); ++event) held.push_back("m" + std::to_string(event->id));
    auto texts = [](Shown shown) {
      for (std::string& line : shown) line = line.substr(0, line.find(" by "));
      return shown;
    };
    ASSERT_EQ(texts(Load(Mark(), "u5", 1)), held) << c.what;
    for (const std::string& statement : c.statements) conn_.Execute(statement);
    for (const Timed& event : c.added) Event(event.id, -1, -1, event.time);
    db::ChangeListener::NoteChange(1);
    EXPECT_EQ(texts(Load(Mark(), "u5", 1)), c.shown) << c.what;
  }
}

TEST_P(HeldRoomRowsTest, AVisitorAskingFurtherBackGetsTheOlderRows) {
  for (int32_t id = 1; id <= 6; ++id) Event(id, 5, -1);
  const RoomRowsMark mark = Mark();
  ASSERT_EQ(Load(mark, "u5", 5), (Shown{"m6 by u5", "m5 by u5"}));
  EXPECT_EQ(Load(mark, "u6", 2), (Shown{"m6 by u5", "m5 by u5", "m4 by u5", "m3 by u5", "m2 by u5"}));
  uint64_t statements = 0;
  EXPECT_EQ(Load(mark, "u5", 5, &statements), (Shown{"m6 by u5", "m5 by u5"}));
  EXPECT_EQ(statements, 1u) << "the lower range serves the higher floor";
}

// Between two changes only some of a room's visitors load: the range keeps
// the floor of the others, who would otherwise read it whole again.
TEST_P(HeldRoomRowsTest, ARangeKeepsItsFloorForTheVisitorsWhoDidNotLoad) {
  for (int32_t id = 1; id <= 6; ++id) Event(id, 5, -1);
  ASSERT_EQ(Load(Mark(), "u6", 2), (Shown{"m6 by u5", "m5 by u5", "m4 by u5", "m3 by u5", "m2 by u5"}));
  for (int32_t id = 7; id <= 8; ++id) {
    const RoomRowsMark before = Mark();
    Event(id, 5, -1);
    // The event's own signal, so that none arrives after the last load.
    for (int wait = 0; wait < 500 && Mark().mark == before.mark; ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Load(Mark(), "u5", 5).front(), "m" + std::to_string(id) + " by u5") << "only the higher floor loads";
  }
  uint64_t statements = 0;
  EXPECT_EQ(Load(Mark(), "u6", 2, &statements),
            (Shown{"m8 by u5", "m7 by u5", "m6 by u5", "m5 by u5", "m4 by u5", "m3 by u5", "m2 by u5"}));
  EXPECT_EQ(statements, 1u) << "head only: the range and the names held serve";
}

TEST_P(HeldRoomRowsTest, AListenerStartedAnewIsNotTrustedWithTheOldRows) {
  Event(1, 5, -1);
  ASSERT_EQ(Load(Mark(), "u5", 1), (Shown{"m1 by u5"}));
  // Changed with nothing announced, and a listener whose Marks count afresh.
  conn_.Execute("UPDATE CHAT SET TEXT = 'mended' WHERE ID_CHAT = 1");
  ForgetRoomStates(connect_string());
  HoldRoomStates(connect_string());
  ASSERT_TRUE(AwaitRoomStateSignal(connect_string(), 10s));
  EXPECT_EQ(Load(Mark(), "u5", 1), (Shown{"mended by u5"}));
}

// A SQLite listener has no connection to lose.
class RoomRowsListenerTest : public HeldRoomRowsTest {};

TEST_P(RoomRowsListenerTest, AListenerReconnectedIsNotTrustedWithTheOldRows) {
  Event(1, 5, -1);
  ASSERT_EQ(Load(Mark(), "u5", 1), (Shown{"m1 by u5"}));
  // Changed with nothing announced, while the listener's connection is down.
  std::shared_ptr<db::ChangeListener> listener = RoomStateListener(connect_string());
  const int killed = listener->backend_pid();
  ASSERT_NE(killed, 0);
  conn_.Execute("SELECT pg_terminate_backend(?)", {Variant(killed)});
  conn_.Execute("UPDATE CHAT SET TEXT = 'mended' WHERE ID_CHAT = 1");
  for (int i = 0; i < 500 && listener->backend_pid() == killed; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(listener->backend_pid(), killed) << "the listener did not notice";
  ASSERT_TRUE(listener->WaitUntilListening(10s));
  EXPECT_EQ(Load(Mark(), "u5", 1), (Shown{"mended by u5"}));
}

TEST_P(HeldRoomRowsTest, ARangeTooLongIsLeftToTheDatabase) {
  {
    db::WriteTransaction transaction(conn_, {"CHAT", "ROOM_CHAT"});
    for (int32_t id = 1; id <= kMostHeldRows + 5; ++id) Event(id, -1, -1);
    transaction.Commit();
  }
  const RoomRowsMark mark = Mark();
  EXPECT_EQ(Load(mark, "u5", 1), (Shown{"database"}));
  uint64_t statements = 0;
  EXPECT_EQ(Load(mark, "u5", 1, &statements), (Shown{"database"}));
  EXPECT_EQ(statements, 1u) << "not tried again until the room changes";
  const std::string newest = std::to_string(kMostHeldRows + 5);
  const std::string before = std::to_string(kMostHeldRows + 4);
  EXPECT_EQ(Load(mark, "u5", kMostHeldRows + 4), (Shown{"m" + newest + " by ", "m" + before + " by "}))
      << "a shorter range is held";
}

TEST_P(HeldRoomRowsTest, NewRowsThatMakeTheRangeTooLongAreLeftToTheDatabase) {
  {
    db::WriteTransaction transaction(conn_, {"CHAT", "ROOM_CHAT"});
    for (int32_t id = 1; id < kMostHeldRows; ++id) Event(id, -1, -1);
    transaction.Commit();
  }
  ASSERT_EQ(Load(Mark(), "u5", 1).size(), static_cast<size_t>(kMostHeldRows - 1));
  Event(kMostHeldRows, -1, -1);
  Event(kMostHeldRows + 1, -1, -1);
  db::ChangeListener::NoteChange(1);
  EXPECT_EQ(Load(Mark(), "u5", 1), (Shown{"database"}));
}

CORVALO_INSTANTIATE_DATABASE_TEST(HeldRoomRowsTest);
INSTANTIATE_TEST_SUITE_P(Engines, RoomRowsListenerTest, ::testing::Values(db::Engine::kPostgresql),
                         testing::EngineParamName());

}  // namespace
}  // namespace corvalo::store
