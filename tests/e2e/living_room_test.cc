// Guards the life of a room over HTTP against a running `corvalo serve`, on
// both engines: pause and come back, a quit with and without kept
// registrations, a time-out reported by two windows at once, and a forged
// leave event.
#include <gtest/gtest.h>

#include <thread>

#include "db/connection.h"
#include "db/recordset.h"
#include "support/html_forms.h"
#include "support/http_client.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::FieldsOf;
using testing::HttpClient;
using testing::HttpReply;

// Plays the browser's part in a chat room: visitors enter over HTTP, post what the chat frames
// would post, and the tests then count rows in the database. Several actions take two posts,
// because the first answer holds a form that Relay sends on, and the stored event is looked for
// after that second post. Where a test needs time to have passed, it writes an old date into the
// tables instead of waiting. Start must come before Enter, which needs the server's port.
class LivingRoomTest : public testing::ServedTest {
 protected:
  // A visitor logged in and present in room 1.
  std::unique_ptr<HttpClient> Enter(const std::string& name) { return testing::VisitorInRoom(server_->port(), name); }
  // Posts the named form of an answer on, as its page script does.
  static HttpReply Relay(HttpClient& client, const HttpReply& answer, const std::string& form) {
    testing::FormFields fields = FieldsOf(answer.body, form);
    // A missing form does not stop the test: the failure is recorded with the whole answer, and
    // the post still goes out without fields.
    EXPECT_FALSE(fields.empty()) << "no form " << form << " in " << answer.body;
    return client.Post("/chat", fields);
  }
  // The name goes into the SQL as it stands, so callers pass names without quotes.
  int32_t UserId(const std::string& name) {
    return Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = '" + name + "'");
  }
};

TEST_P(LivingRoomTest, PauseAndComeBackStoreTheirEventsAndStampTheRoom) {
  Start();
  auto ann = Enter("ann");
  // Entering may already have stamped the room, so the date is set far back; the comparison below
  // then counts the room only if something stamped it afterwards.
  Exec({"UPDATE ROOM SET DATE_LASTEVENT = '2020-01-01 00:00:00'"});
  HttpReply pause = ann->Post(
      "/chat", {{"QUERY", "CHAT_USER_DISCONNECT"}, {"ID_ROOM", "1"}, {"ID_CHATEVENT", "6"}, {"ID_CHAT_INDEX", "-1"}});
  EXPECT_NE(pause.body.find("target='FHIDE'"), std::string::npos);
  HttpReply saved = Relay(*ann, pause, "REDIRECT_SAVE");
  EXPECT_NE(saved.body.find("DISPLAY_LIST"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE PAUSE = 'Y'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 6 AND TEXT = 'ann takes a break.'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE DATE_LASTEVENT > '2020-01-01 00:00:00'"), 1);

  // Set back again, or the stamp left by the pause would satisfy the last check.
  Exec({"UPDATE ROOM SET DATE_LASTEVENT = '2020-01-01 00:00:00'"});
  HttpReply back = ann->Post("/chat", {{"QUERY", "CHAT_USER_CONNECT"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}});
  Relay(*ann, back, "REDIRECT_SAVE");
  // Coming back returns PAUSE to NULL, which an equality test in SQL would never match.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE PAUSE IS NULL"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 7"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE DATE_LASTEVENT > '2020-01-01 00:00:00'"), 1);
}

TEST_P(LivingRoomTest, QuitDeletesTheUserUnlessKept) {
  // Both passes use the fixture's database, so each has its own user name to keep the counted rows
  // apart.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    Start(keep ? "[chat]\nKeepUserInfo = true\n" : "");
    const std::string name = keep ? "kept" : "gone";
    auto visitor = Enter(name);
    // Read before the quit, since without KeepUserInfo the row is gone afterwards.
    const std::string id = std::to_string(UserId(name));
    HttpReply quit = visitor->Post(
        "/chat",
        {{"QUERY", "CHAT_QUIT"}, {"ID_ROOM", "1"}, {"ID_USER", id}, {"FRAME_SRC", "FHEADER"}, {"ID_CHAT_INDEX", "-1"}});
    HttpReply closed = Relay(*visitor, quit, "form_close");
    EXPECT_NE(closed.body.find("<SCRIPT>top.open(\"/\",'_self');</SCRIPT>"), std::string::npos) << closed.body;
    // The user "kept" leaves 1 row and "gone" leaves 0, yet the chat line about leaving is stored
    // for both.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = '" + name + "'"), keep ? 1 : 0);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 2 AND TEXT = '" + name + " left the room.'"), 1);
    // Stops this pass's server before the next one starts with other settings.
    server_.reset();
  }
}

TEST_P(LivingRoomTest, ATimeOutReportedByTwoWindowsIsRecordedOnce) {
  Start("[chat]\nUserTimeOut = 60\n");
  auto ann = Enter("ann");
  auto bo = Enter("bo");
  auto cy = Enter("cy");
  const std::string silent = std::to_string(UserId("bo"));
  // A last visit in 2020 is far past the time-out, so bo expires while ann and cy stay fresh.
  Exec({"UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '2020-01-01 00:00:00' WHERE ID_USER = " + silent});
  // Both windows see bo expire in their heartbeat and report it at once.
  HttpReply sync = ann->Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}});
  // The heartbeat's answer puts bo's id into the quit form, which is how a window learns whom to
  // report.
  EXPECT_NE(sync.body.find("document.form_quit.ID_USER.value='" + silent + "';"), std::string::npos);
  // ID_USER names the silent user and not the sender, so the same report fits both windows.
  const testing::FormFields report = {
      {"QUERY", "CHAT_QUIT"}, {"ID_ROOM", "1"}, {"ID_USER", silent}, {"ID_CHAT_INDEX", "-1"}, {"FRAME_SRC", "FSYNC"}};
  HttpReply answers[2];
  // Each thread has its own client and writes its own element of answers, so no lock is needed;
  // the joins come before the first read.
  std::thread first([&] { answers[0] = ann->Post("/chat", report); });
  std::thread second([&] { answers[1] = cy->Post("/chat", report); });
  first.join();
  second.join();
  int relayed = 0;
  for (int i = 0; i < 2; ++i) {
    // Either window may win the race. The loser's answer has no form_close, and the winner's form
    // goes back through the client that received it.
    if (answers[i].body.find("form_close") == std::string::npos) continue;
    ++relayed;
    HttpReply saved = Relay(i == 0 ? *ann : *cy, answers[i], "form_close");
    EXPECT_NE(saved.body.find("DISPLAY_LIST"), std::string::npos);
  }
  EXPECT_EQ(relayed, 1) << "only one window finds the user still there";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 5"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_USER = " + silent), 0);
  // Three entered and bo was removed, so ann and cy remain.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 2);
}

TEST_P(LivingRoomTest, AForgedLeaveStoresNothing) {
  Start();
  auto ann = Enter("ann");
  Enter("bo");
  // An empty token and two with a dot in the middle, posted from ann's own session to make bo
  // appear to leave.
  for (const char* token : {"", "forged.token", "eyJhIjoxfQ.AAAA"}) {
    SCOPED_TRACE(token);
    HttpReply reply = ann->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                          {"ID_ROOM", "1"},
                                          {"ID_CHATEVENT", "2"},
                                          {"NAME_USER", "bo"},
                                          {"FRAME_SRC", "FBOTTOM"},
                                          {"LEAVE_TOKEN", token}});
    // A refused event is still answered with 200, so only the counts after the loop show that
    // nothing was stored.
    EXPECT_EQ(reply.status, 200);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 2"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 2);
}

CORVALO_INSTANTIATE_DATABASE_TEST(LivingRoomTest);

}  // namespace
}  // namespace corvalo
