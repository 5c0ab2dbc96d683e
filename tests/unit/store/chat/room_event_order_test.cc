// Guards the rooms' events in time order and their tallies, which the
// triggers keep whoever writes: after every kind of change to CHAT and
// ROOM_CHAT they hold what the join of the two gives, an existing database
// gains them filled, and the count read from the tally is the one counted
// from the events; changes and removals of stored events, and not pruning,
// are counted per room.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db/connection.h"
#include "db/recordset.h"
#include "store/chat/chat_rows.h"
#include "store/chat/room_events.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::Variant;

class RoomEventOrderTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    conn_.Open(connect_string());
    CreateSchema(conn_);
    for (int room : {1, 2}) {
      conn_.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (?, ?)",
                    {Variant(room), Variant("r" + std::to_string(room))});
    }
  }

  // Event `id` (no link), `from` to `to` (-1: none), at second `second`.
  void Chat(int32_t id, int32_t from, int32_t to, int second) {
    auto user = [](int32_t n) { return n == -1 ? Variant::Null() : Variant(n); };
    conn_.Execute(
        "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, TEXT, DATE_CREATION) VALUES (?, ?, ?, ?, "
        "?, ?)",
        {Variant(id), Variant(to == -1 ? 3 : 4), user(from), user(to), Variant("m" + std::to_string(id)),
         Variant(Date(second))});
  }
  void Link(int32_t room, int32_t id) {
    conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (?, ?)", {Variant(room), Variant(id)});
  }
  static std::string Date(int second) {
    return "2026-12-22 10:" + std::string(second / 60 < 10 ? "0" : "") + std::to_string(second / 60) + ":" +
           std::string(second % 60 < 10 ? "0" : "") + std::to_string(second % 60);
  }

  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    for (auto rs = conn_.Query(sql); !rs->Eof(); rs->MoveNext()) {
      std::string row;
      for (size_t i = 0; i < 5; ++i) {
        const Variant value = rs->Field(i);
        row += (value.IsNull() ? std::string("null") : value.ToText()) + " ";
      }
      rows.push_back(row);
    }
    return rows;
  }

  // ROOM_EVENT holds the join of the links and their events, row for row,
  // and ROOM_EVENT_TALLY counts it.
  void ExpectInStep() {
    const std::string order = " ORDER BY 1, 2, 3, 4, 5";
    EXPECT_EQ(Rows("SELECT ID_ROOM, ID_CHAT, DATE_CREATION, ID_USER_FROM, ID_USER_TO FROM ROOM_EVENT" + order),
              Rows("SELECT ROOM_CHAT.ID_ROOM, CHAT.ID_CHAT, CHAT.DATE_CREATION, CHAT.ID_USER_FROM, CHAT.ID_USER_TO"
                   " FROM ROOM_CHAT INNER JOIN CHAT ON CHAT.ID_CHAT = ROOM_CHAT.ID_CHAT" +
                   order));
    std::map<std::pair<int32_t, int32_t>, int32_t> expected;
    for (auto rs =
             conn_.Query("SELECT ROOM_CHAT.ID_ROOM, CHAT.ID_USER_FROM, CHAT.ID_USER_TO FROM ROOM_CHAT INNER JOIN CHAT"
                         " ON CHAT.ID_CHAT = ROOM_CHAT.ID_CHAT");
         !rs->Eof(); rs->MoveNext()) {
      const int32_t room = rs->Field(size_t{0}).ToInt32();
      const Variant from = rs->Field(size_t{1});
      const Variant to = rs->Field(size_t{2});
      if (to.IsNull()) {
        ++expected[{room, kPublicTally}];
        continue;
      }
      ++expected[{room, to.ToInt32()}];
      if (!from.IsNull() && from.ToInt32() != to.ToInt32()) ++expected[{room, from.ToInt32()}];
    }
    std::map<std::pair<int32_t, int32_t>, int32_t> tallied;
    for (auto rs = conn_.Query("SELECT ID_ROOM, ID_USER, EVENTS FROM ROOM_EVENT_TALLY WHERE EVENTS <> 0"); !rs->Eof();
         rs->MoveNext()) {
      tallied[{rs->Field(size_t{0}).ToInt32(), rs->Field(size_t{1}).ToInt32()}] = rs->Field(size_t{2}).ToInt32();
    }
    EXPECT_EQ(tallied, expected);
    // The count from the tally is the one counted from the events, for
    // every visitor and for none.
    for (int32_t room : {1, 2}) {
      for (int32_t visitor : {-1, 5, 6, 7}) {
        EventFilter whole{room, visitor, "", std::nullopt};
        EventFilter counted{room, visitor, "", INT32_MIN};
        EXPECT_EQ(CountVisibleEvents(conn_, whole), CountVisibleEvents(conn_, counted))
            << "room " << room << ", visitor " << visitor;
      }
    }
  }

  db::Connection conn_;
};

TEST_P(RoomEventOrderTest, EveryChangeOfTheEventsOrTheirLinksIsFollowed) {
  // Public, private both ways, to oneself, from nobody, the system's.
  Chat(1, 5, -1, 1);
  Chat(2, 5, 6, 2);
  Chat(3, 6, 5, 3);
  Chat(4, 7, 7, 4);
  Chat(5, -1, 6, 5);
  Chat(6, -1, -1, 6);
  for (int32_t id = 1; id <= 6; ++id) Link(1, id);
  ExpectInStep();
  struct Change {
    const char* what;
    std::vector<std::string> statements;
  } changes[] = {
      {"a link made before its event", {"INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (2, 7)"}},
      {"its event stored after it",
       {"INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, TEXT, DATE_CREATION)"
        " VALUES (7, 4, 6, 7, 'late', '2026-12-22 09:00:00')"}},
      {"one event in two rooms", {"INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (2, 1)"}},
      {"the same link twice", {"INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 2)"}},
      {"the time moved", {"UPDATE CHAT SET DATE_CREATION = '2026-12-22 11:00:00' WHERE ID_CHAT = 3"}},
      {"the recipient changed", {"UPDATE CHAT SET ID_USER_TO = 7 WHERE ID_CHAT = 2"}},
      {"made public", {"UPDATE CHAT SET ID_USER_TO = NULL WHERE ID_CHAT = 5"}},
      {"the number changed", {"UPDATE CHAT SET ID_CHAT = 40 WHERE ID_CHAT = 4"}},
      {"the text alone changed", {"UPDATE CHAT SET TEXT = 'mended' WHERE ID_CHAT = 1"}},
      {"a link moved to another room", {"UPDATE ROOM_CHAT SET ID_ROOM = 2 WHERE ID_CHAT = 6"}},
      {"an event deleted, its links kept", {"DELETE FROM CHAT WHERE ID_CHAT = 3"}},
      {"a link of a deleted event deleted", {"DELETE FROM ROOM_CHAT WHERE ID_CHAT = 3"}},
      {"a room's links all deleted", {"DELETE FROM ROOM_CHAT WHERE ID_ROOM = 2"}},
      {"every event deleted", {"DELETE FROM CHAT"}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    for (const std::string& statement : change.statements) conn_.Execute(statement);
    ExpectInStep();
  }
}

TEST_P(RoomEventOrderTest, BothEqualLinksGoTogetherOrOneByOne) {
  Chat(1, 5, 6, 1);
  for (int i = 0; i < 3; ++i) Link(1, 1);
  ExpectInStep();
  // One row of equal ones goes by SQLite's rowid or PostgreSQL's ctid.
  const char* one_link = GetParam() == db::Engine::kPostgresql
                             ? "DELETE FROM ROOM_CHAT WHERE ctid IN (SELECT ctid FROM ROOM_CHAT LIMIT 1)"
                             : "DELETE FROM ROOM_CHAT WHERE rowid IN (SELECT rowid FROM ROOM_CHAT LIMIT 1)";
  conn_.Execute(one_link);
  ExpectInStep();
  conn_.Execute("DELETE FROM ROOM_CHAT");
  ExpectInStep();
}

TEST_P(RoomEventOrderTest, PruningKeepsThemInStep) {
  for (int32_t id = 1; id <= 12; ++id) {
    Chat(id, id % 2 == 0 ? 5 : 6, id % 3 == 0 ? 7 : -1, id);
    Link(1, id);
    PruneRoom(conn_, 1, 5, id);
  }
  ExpectInStep();
  EXPECT_EQ(Rows("SELECT ID_CHAT, ID_ROOM, ID_CHAT, ID_CHAT, ID_CHAT FROM ROOM_EVENT ORDER BY ID_CHAT").size(), 5u);
}

// What every list must be told of moves the room's count of edits; pruning,
// which only drops a room's oldest events, and new events do not.
TEST_P(RoomEventOrderTest, ChangesAndRemovalsOfStoredEventsAreCountedPruningIsNot) {
  auto edits = [this](int32_t room) {
    auto rs = conn_.Query("SELECT EDITS FROM ROOM_EVENT_EDIT WHERE ID_ROOM = ?", {Variant(room)});
    return rs->Eof() ? 0 : rs->Field(size_t{0}).ToInt32();
  };
  for (int32_t id = 1; id <= 8; ++id) {
    Chat(id, 5, -1, id);
    Link(1, id);
  }
  Chat(9, 5, -1, 9);
  Link(2, 9);
  struct Change {
    const char* what;
    std::vector<std::string> statements;
    int32_t room1;  // the count of room 1 afterwards
  } changes[] = {
      {"a new event",
       {"INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (10, 3, 'x', "
        "'2026-12-22 10:00:10')",
        "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 10)"},
       0},
      {"the oldest events pruned at once", {"DELETE FROM CHAT WHERE ID_CHAT IN (1, 2, 3)"}, 0},
      {"the text rewritten", {"UPDATE CHAT SET TEXT = 'mended' WHERE ID_CHAT = 5"}, 1},
      {"the time rewritten", {"UPDATE CHAT SET DATE_CREATION = '2026-12-22 11:00:00' WHERE ID_CHAT = 6"}, 2},
      {"a message removed with its link",
       {"DELETE FROM ROOM_CHAT WHERE ID_CHAT = 7", "DELETE FROM CHAT WHERE ID_CHAT = 7"},
       3},
      {"an event among others deleted by hand", {"DELETE FROM CHAT WHERE ID_CHAT = 8"}, 4},
      {"the oldest left removed with its link",
       {"DELETE FROM ROOM_CHAT WHERE ID_CHAT = 4", "DELETE FROM CHAT WHERE ID_CHAT = 4"},
       5},
      {"the leftover links of pruned events deleted", {"DELETE FROM ROOM_CHAT WHERE ID_CHAT IN (1, 2, 3)"}, 5},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    for (const std::string& statement : change.statements) conn_.Execute(statement);
    EXPECT_EQ(edits(1), change.room1);
    EXPECT_EQ(edits(2), 0) << "another room's count stays";
  }
  // Pruning through the store, several events at a time.
  for (int32_t id = 20; id <= 30; ++id) {
    Chat(id, 5, -1, id);
    Link(2, id);
    if (id % 4 == 0) PruneRoom(conn_, 2, 2, id);
  }
  EXPECT_EQ(edits(2), 0);
}

TEST_P(RoomEventOrderTest, ADatabaseWrittenBeforeThemGainsThemFilled) {
  Chat(1, 5, -1, 1);
  Chat(2, 5, 6, 2);
  Chat(3, 6, 6, 3);
  Link(1, 1);
  Link(1, 2);
  Link(2, 2);
  Link(1, 3);
  Link(1, 9);  // a link whose event was pruned
  struct Case {
    const char* what;
    std::vector<const char*> dropped;
  } cases[] = {
      {"both tables", {"ROOM_EVENT_TALLY", "ROOM_EVENT"}},
      {"the tally alone", {"ROOM_EVENT_TALLY"}},
      {"the order alone", {"ROOM_EVENT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* table : c.dropped) conn_.Execute(std::string("DROP TABLE ") + table);
    CreateSchema(conn_);
    ExpectInStep();
    // And the triggers keep them from there.
    conn_.Execute("DELETE FROM CHAT WHERE ID_CHAT = 2");
    ExpectInStep();
    Chat(2, 5, 6, 2);
    ExpectInStep();
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(RoomEventOrderTest);

}  // namespace
}  // namespace corvalo::store
