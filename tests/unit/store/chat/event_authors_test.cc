// Guards who said what after the speaker left: a visitor whose registration
// goes with its quit keeps its name on its events (the list read from the
// database, the rows held for a room, the operator's history), while the
// name is free and its next holder, a user of another number, neither
// inherits the events nor sees their private ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/date_time.h"
#include "db/connection.h"
#include "store/chat/presence.h"
#include "store/chat/room_entry.h"
#include "store/chat/room_events.h"
#include "store/chat/room_history.h"
#include "store/schema/schema.h"
#include "support/lobby_database.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

automation::DateTime Now() { return automation::DateTime::LocalNow(); }

class EventAuthorsTest : public testing::LobbyDatabaseTest {
 protected:
  int32_t Enter(const std::string& name, const std::string& first, const std::string& last) {
    EntryRequest request;
    request.id_room = 1;
    request.user_name = name;
    request.first_name = first;
    request.last_name = last;
    request.event_text = name + " enters";
    const EntryResult entered = EnterRoom(conn_, request, Now);
    EXPECT_EQ(entered.outcome, EntryOutcome::kEntered) << name;
    return entered.id_user;
  }
  void Post(const std::string& name, const std::string& text, int32_t to = -1) {
    NewEvent event;
    event.code = to == -1 ? 3 : 4;
    event.to = to;
    event.text = text;
    event.room = 1;
    ASSERT_EQ(PostMessage(conn_, name, "", {}, event, -1, MessageRate{}, Now), PostOutcome::kStored) << text;
  }
  void Quit(int32_t id_user, const std::string& name) {
    LeaveRequest request;
    request.id_room = 1;
    request.leaving = id_user;
    request.visitor_name = name;
    request.event_code = 2;
    request.event_text = [](const std::string& who) { return who + " quits"; };
    ASSERT_TRUE(Leave(conn_, request, Now).left);
  }

  // The messages `visitor` sees, as "text by sender[ to recipient]".
  std::vector<std::string> Shown(std::vector<EventRow> rows, int32_t visitor) {
    std::vector<std::string> shown;
    for (const EventRow& row : rows) {
      if ((row.code != 3 && row.code != 4) || !VisibleTo(row, visitor)) continue;
      shown.push_back(row.text + " by " + row.from_name + (row.to == -1 ? "" : " to " + row.to_name));
    }
    return shown;
  }
};

TEST_P(EventAuthorsTest, AVisitorWhoQuitKeepsItsNameOnItsEvents) {
  const int32_t troll = Enter("ann", "Ann", "Lee");
  const int32_t bo = Enter("bo", "", "");
  Post("ann", "hello");
  Post("ann", "psst", bo);
  Post("bo", "hi ann", troll);
  Quit(troll, "ann");
  ASSERT_TRUE(conn_.Query("SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'")->Eof()) << "the registration went";

  // The name is free again; its new holder is another user.
  const int32_t next = Enter("ann", "", "");
  ASSERT_NE(next, troll);
  Post("ann", "I am new");

  // Read from the database, each row with its names joined.
  auto read = [&](int32_t visitor) {
    EventFilter filter;
    filter.id_room = 1;
    filter.visitor = visitor;
    VisibleEvents events(conn_, filter, false, {});
    std::vector<EventRow> rows;
    for (EventRow row; events.Next(row);) rows.push_back(row);
    return rows;
  };
  // Held for a room, the names read for the rows shown.
  auto held = [&]() {
    std::vector<EventRow> rows = ReadRoomRange(conn_, 1, INT32_MIN, 100);
    JoinUserNames(conn_, rows);
    return rows;
  };
  const std::vector<std::string> to_bo = {"hello by Ann Lee", "psst by Ann Lee to bo", "hi ann by bo to Ann Lee",
                                          "I am new by ann"};
  EXPECT_EQ(Shown(read(bo), bo), to_bo);
  EXPECT_EQ(Shown(held(), bo), to_bo);
  // The new holder of the name sees the public messages only.
  const std::vector<std::string> to_next = {"hello by Ann Lee", "I am new by ann"};
  EXPECT_EQ(Shown(read(next), next), to_next);
  EXPECT_EQ(Shown(held(), next), to_next);
  for (const EventRow& row : read(bo)) {
    if (row.text != "I am new") {
      EXPECT_NE(row.from, next) << row.text;
    }
  }

  // The operator's history names the sender by its user name.
  std::vector<std::string> history;
  HistoryQuery query;
  query.id_room = 1;
  query.with_private = true;
  for (const RoomEvent& event : ReadRoomHistory(connect_string(), query)) {
    if (event.event == 3 || event.event == 4) history.push_back(event.from + ">" + event.to + ": " + event.text);
  }
  EXPECT_EQ(history, (std::vector<std::string>{"ann>: hello", "ann>bo: psst", "bo>ann: hi ann", "ann>: I am new"}));
}

CORVALO_INSTANTIATE_DATABASE_TEST(EventAuthorsTest);

}  // namespace
}  // namespace corvalo::store
