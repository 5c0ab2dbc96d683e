// Guards the chat against a hostile visitor over HTTP, on both engines: saves without a session or a
// presence store nothing and prune nothing, the history and who is present are read only from inside
// the room, a replayed leave stores one event, numbers are never given twice, and entries at once
// never fail.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

// Shortens the two states a visitor can be in. LoggedIn gives a client with a session but no
// presence in a room, while Enter gives one who is also in the room. Both read the port from
// server_, so a test has to call Start first.
class ChatAbuseTest : public testing::ServedTest {
 protected:
  std::unique_ptr<HttpClient> LoggedIn(const std::string& name) {
    return testing::LoggedInVisitor(server_->port(), name);
  }
  std::unique_ptr<HttpClient> Enter(const std::string& name) { return testing::VisitorInRoom(server_->port(), name); }
};

TEST_P(ChatAbuseTest, SavesWithoutASessionOrAPresenceStoreNothing) {
  // The limit equals the number of messages ann posts below. A forged save that got through would
  // therefore also push out one of hers, which the last checks would notice.
  Start("[chat]\nMaxMsgNb = 5\n");
  auto ann = Enter("ann");
  for (int i = 0; i < 5; ++i) {
    ann->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", "1"}, {"message", "real"}, {"recipient", "-1"}});
  }
  // Read from the table instead of written as 5, because entering the room stores an event too.
  const int32_t before = Scalar("SELECT COUNT(*) FROM CHAT");
  HttpClient stranger(server_->port());
  auto bo = LoggedIn("bo");  // a session, but never entered
  // Two clients, ten event codes and two rooms make 40 posts. The codes include an empty one and
  // 99, and ann's name is sent along to see whether a claimed name is believed.
  for (HttpClient* client : {&stranger, bo.get()}) {
    for (const char* code : {"", "1", "2", "3", "4", "5", "6", "7", "0", "99"}) {
      for (const char* room : {"1", "77"}) {
        SCOPED_TRACE(std::string(code) + " in room " + room);
        HttpReply reply = client->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                                 {"ID_ROOM", room},
                                                 {"ID_CHATEVENT", code},
                                                 {"NAME_USER", "ann"},
                                                 {"message", "forged"},
                                                 {"recipient", "-1"}});
        // A refused save is answered with 200 as well, so the status proves little and the counts
        // after the loop decide.
        EXPECT_EQ(reply.status, 200);
      }
    }
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), before) << "nothing stored";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE TEXT = 'real'"), 5) << "nothing of ann's pruned away";
  // Room 77 is created nowhere in this test; a row here would mean that the posted room number was
  // taken unchecked.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT WHERE ID_ROOM = 77"), 0);
}

TEST_P(ChatAbuseTest, TheHistoryAndThePresentAreReadOnlyFromInsideTheRoom) {
  Start("[chat]\nLastMsgNb = -1\n");
  auto ann = Enter("ann");
  ann->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", "1"}, {"message", "secret plans"}, {"recipient", "-1"}});
  HttpClient stranger(server_->port());
  auto bo = LoggedIn("bo");
  // The stranger has no session and bo has one without being in the room, so both ways of standing
  // outside are tried.
  for (HttpClient* client : {&stranger, bo.get()}) {
    HttpReply list = client->Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}});
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body.find("secret plans"), std::string::npos);
    HttpReply users = client->Post("/chat", {{"QUERY", "CHAT_USER_LIST"}, {"ID_ROOM", "1"}});
    EXPECT_EQ(users.body.find(">ann</option>"), std::string::npos);
  }
  // The counterpart to the loop: the same request from inside the room does show the text, so its
  // absence above is not due to a message that was never stored.
  HttpReply own = ann->Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}});
  EXPECT_NE(own.body.find("secret plans"), std::string::npos);
}

TEST_P(ChatAbuseTest, AReplayedLeaveStoresOneEvent) {
  Start();
  auto ann = Enter("ann");
  auto bo = Enter("bo");
  // bo's number is looked up while he is still present. The answer to the quit carries a form that
  // a browser would send on, and the test replays that form.
  HttpReply quit =
      bo->Post("/chat", {{"QUERY", "CHAT_QUIT"},
                         {"ID_ROOM", "1"},
                         {"ID_USER", std::to_string(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'bo'"))},
                         {"FRAME_SRC", "FHEADER"},
                         {"ID_CHAT_INDEX", "0"}});
  // Without fields the posts below would replay nothing, so the test stops here if the form is not
  // found.
  testing::FormFields relay = FieldsOf(quit.body, "form_close");
  ASSERT_FALSE(relay.empty()) << quit.body;
  for (int i = 0; i < 5; ++i) {
    // Ten replays in all, five under bo's session and five under ann's. They are answered
    // normally, yet a single leave event may exist afterwards.
    EXPECT_EQ(bo->Post("/chat", relay).status, 200);
    EXPECT_EQ(ann->Post("/chat", relay).status, 200);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 2"), 1);
}

TEST_P(ChatAbuseTest, ANumberIsNeverGivenToAnotherVisitor) {
  Start();
  auto ann = Enter("ann");
  auto bo = Enter("bo");
  // Read before bo leaves, because his row in USERS is gone after the quit.
  const int32_t bo_number = Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'bo'");
  ann->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                      {"ID_ROOM", "1"},
                      {"message", "for bo only"},
                      {"recipient", std::to_string(bo_number)}});
  bo->Post("/chat", {{"QUERY", "CHAT_QUIT"},
                     {"ID_ROOM", "1"},
                     {"ID_USER", std::to_string(bo_number)},
                     {"FRAME_SRC", "FHEADER"},
                     {"ID_CHAT_INDEX", "0"}});
  // A precondition for the rest: the number can be handed out again by mistake only once its row
  // is gone.
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'bo'"), 0) << "KeepUserInfo false";
  auto cy = Enter("cy");
  // If ann holds 1 and bo held 2, taking the highest remaining number plus one would give cy 2
  // again, and with it the message addressed to bo. The new number must therefore lie above bo's.
  EXPECT_GT(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'cy'"), bo_number);
  HttpReply list = cy->Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}});
  EXPECT_EQ(list.body.find("for bo only"), std::string::npos);
}

TEST_P(ChatAbuseTest, EntriesAtOnceNeverFail) {
  Start();
  constexpr int kVisitors = 12;
  std::vector<std::unique_ptr<HttpClient>> visitors;
  // The logins run one after another, so that the entries alone compete.
  for (int i = 0; i < kVisitors; ++i) visitors.push_back(LoggedIn("v" + std::to_string(i)));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kVisitors; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is shared by
    // reference. A thread uses the client at its own index, and the failure count is atomic.
    threads.emplace_back([&, i] {
      if (visitors[static_cast<size_t>(i)]->Get("/chat?room=1").status != 200) ++failures;
    });
  }
  // The threads are joined before the counts are read, so no entry is still under way.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), kVisitors);
  // Twelve different numbers show that two entries at the same moment were not given the same one.
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT ID_USER) FROM USERS"), kVisitors);
}

CORVALO_INSTANTIATE_DATABASE_TEST(ChatAbuseTest);

}  // namespace
}  // namespace corvalo
