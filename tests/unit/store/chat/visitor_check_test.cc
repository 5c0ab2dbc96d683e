// Guards that every change a visitor makes in a room asks its visitor check
// inside its write: a visitor the check refuses posts, pauses, comes back,
// leaves and enters nothing, and one it accepts does each as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "automation/date_time.h"
#include "store/chat/chat_rows.h"
#include "store/chat/chat_write.h"
#include "store/chat/presence.h"
#include "store/chat/room_entry.h"
#include "store/chat/room_events.h"
#include "store/schema/schema.h"
#include "support/lobby_database.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::DateTime;
using automation::Variant;

// Runs each kind of visitor change twice against a database, first with a check that says no, then
// with one that says yes. Before each pair the test seats one user, ann, in room 1, on a break
// where the change needs it. The fixture boils the event and presence rows down to one line of
// counts, and both runs are compared with the line taken before them. The refused run has to come
// first, because the accepted one moves the counts away from that line.
DateTime Now() { return DateTime::LocalNow(); }

class VisitorCheckTest : public testing::LobbyDatabaseTest {
 protected:
  void SetUp() override {
    LobbyDatabaseTest::SetUp();
    conn_.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'Garden')");
  }

  // What the changes below may write: events and presence rows.
  std::string Written() {
    // Splitting presence by PAUSE lets a change show that adds no row: a break turns "1 taking
    // part, 0 on a break" into "0 taking part, 1 on a break".
    return std::to_string(Scalar("SELECT COUNT(*) FROM CHAT")) + " events, " +
           std::to_string(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE PAUSE IS NULL")) + " taking part, " +
           std::to_string(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE PAUSE IS NOT NULL")) + " on a break";
  }
};

TEST_P(VisitorCheckTest, ARefusedVisitorChangesNothingAndAnAcceptedOneAsEver) {
  const VisitorCheck refuse = [](db::Connection&) { return false; };
  const VisitorCheck accept = [](db::Connection&) { return true; };
  struct Change {
    const char* name;
    bool on_break_before;  // ann starts on a break in room 1 (else taking part)
    std::function<void(db::Connection&, const VisitorCheck&)> run;
  };
  const std::vector<Change> changes = {
      {"post", false,
       [](db::Connection& c, const VisitorCheck& check) {
         NewEvent event;
         event.code = 3;
         event.text = "hello";
         event.room = 1;
         PostMessage(c, "ann", "", check, event, -1, MessageRate{}, Now);
       }},
      {"break", false,
       [](db::Connection& c, const VisitorCheck& check) {
         TakeBreak(c, {1, "ann", "ann takes a break", -1, check}, Now);
       }},
      {"return", true,
       [](db::Connection& c, const VisitorCheck& check) {
         ComeBack(c, {1, "ann", "ann comes back", -1, check}, Now);
       }},
      {"leave", false,
       [](db::Connection& c, const VisitorCheck& check) {
         LeaveRequest request;
         request.id_room = 1;
         request.leaving = 1;
         request.visitor_name = "ann";
         request.visitor_check = check;
         request.event_code = 2;
         Leave(c, request, Now);
       }},
      {"leave every room", false,
       [](db::Connection& c, const VisitorCheck& check) {
         LeaveRequest request;
         request.visitor_name = "ann";
         request.visitor_check = check;
         request.event_code = 2;
         LeaveEveryRoom(c, request, Now);
       }},
      {"entry", false,
       [](db::Connection& c, const VisitorCheck& check) {
         EntryRequest request;
         // Room 2 comes from SetUp; ann already sits in room 1, so only another room makes this a
         // new entry.
         request.id_room = 2;
         request.user_name = "ann";
         request.event_text = "ann enters";
         request.visitor_check = check;
         EnterRoom(c, request, Now);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // USERNAME is unique, so ann must go before she is inserted again. CHAT keeps the events of
    // earlier cases, which is why the counts are read afresh for each case.
    conn_.Execute("DELETE FROM ROOM_CHATUSER");
    conn_.Execute("DELETE FROM USERS");
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (1, 'ann')");
    InsertPresence(conn_, 1, 1, Now());
    if (change.on_break_before) SetBreak(conn_, 1, 1, true);
    const std::string before = Written();
    change.run(conn_, refuse);
    EXPECT_EQ(Written(), before);
    change.run(conn_, accept);
    // Without this half a change that never writes would pass the refusal above. A case added to
    // the table must therefore move at least one of the three counts.
    EXPECT_NE(Written(), before);
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(VisitorCheckTest);

}  // namespace
}  // namespace corvalo::store
