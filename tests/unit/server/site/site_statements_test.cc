// Guards what the session costs a chat window: through the site, the first
// heartbeat runs the chat's own statement and two more, the read of the
// session and the hold of its name, then its expiry; from then on the site
// holds the room's state and the session in memory, on both engines, and a
// heartbeat costs no statement however often it comes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "corvalo/classes.h"
#include "db/change_listener.h"
#include "db/connection.h"
#include "db/no_wait.h"
#include "server/site/site.h"
#include "store/chat/held_room_states.h"
#include "store/chat/room_list.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::server {
namespace {

class SiteStatementsTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    db::Connection connection;
    connection.Open(connect_string());
    store::CreateSchema(connection);
    store::AddFirstRoom(connection);
    config_.db = connect_string();
    site_ = std::make_unique<Site>(config_, "(test)", "unit-test-secret-0123456789abcdef", LibraryClasses());
  }
  void TearDown() override {
    site_.reset();
    store::ForgetRoomStates(connect_string());
    testing::DatabaseTest::TearDown();
  }

  // Runs one request on this thread, as a page thread of the server does.
  HttpResponse Send(std::string_view method, std::string_view target, std::string_view body = "") {
    HttpRequest request;
    request.method = method;
    request.SetTarget(target);
    request.body = body;
    request.remote_address = "127.0.0.1";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", cookie_}};
    HttpResponse response;
    site_->router().Dispatch(request, response);
    for (const auto& [name, value] : response.headers) {
      if (name == "Set-Cookie") cookie_ = value.substr(0, value.find(';'));
    }
    return response;
  }

  ServerConfig config_;
  std::unique_ptr<Site> site_;
  std::string cookie_;
};

TEST_P(SiteStatementsTest, AHeartbeatCostsTheSessionOneStatementOrNoneOnceHeld) {
  ASSERT_EQ(Send("POST", "/login", "UserName=ann").status, 303);
  ASSERT_NE(Send("GET", "/chat?room=1").body.find("REDIRECT_FRAME"), std::string::npos);
  ASSERT_TRUE(store::AwaitRoomStateSignal(connect_string(), std::chrono::seconds(10)));
  // The entry's own writes are seen by the signal once: on SQLite by a poll.
  ASSERT_TRUE(store::AwaitChangesSeen(connect_string()));
  std::shared_ptr<db::ChangeListener> listener = store::RoomStateListener(connect_string());
  ASSERT_TRUE(listener);
  auto marks = [&] { return std::make_pair(listener->MarkOf(1), listener->MarkOf(db::ChangeListener::kSessions)); };
  // On PostgreSQL the entry's own notifications may still arrive during the
  // beats and have one read again: a run counts only when no Mark moved
  // after its first beat. Each run starts from nothing held.
  for (int run = 0; run < 20; ++run) {
    db::ChangeListener::NoteChange(1);
    db::ChangeListener::NoteChange(db::ChangeListener::kSessions);
    uint64_t statements[3] = {};
    decltype(marks()) after_first;
    for (int beat = 0; beat < 3; ++beat) {
      const uint64_t before = db::StatementsRunOnThisThread();
      HttpResponse sync = Send("GET", "/chat?QUERY=CHAT_SYNC&ID_ROOM=1&ID_CHAT_INDEX=0");
      statements[beat] = db::StatementsRunOnThisThread() - before;
      ASSERT_NE(sync.body.find("DISPLAY_LIST"), std::string::npos) << "ann takes part: " << sync.body;
      if (beat == 0) after_first = marks();
    }
    if (marks() != after_first) continue;
    for (int beat = 0; beat < 3; ++beat) {
      // The sync frame's own (hot_page_statements_test.cc) and the session's.
      const uint64_t own = beat == 0 ? 1 : 0;
      const uint64_t session = beat == 0 ? 2 : 0;
      EXPECT_EQ(statements[beat], own + session) << "beat " << beat;
    }
    return;
  }
  FAIL() << "the room's or the sessions' Mark moved in every run";
}

// Where the rooms' states are held, the heartbeat is tried on the network
// thread, which may not wait for the database: a held one is answered there
// in full, one that must read (its first, or after a change in the room)
// gives up before anything is answered, and other chat requests are not tried.
TEST_P(SiteStatementsTest, AHeldHeartbeatIsAnsweredWithoutWaitingForTheDatabase) {
  ASSERT_EQ(Send("POST", "/login", "UserName=ann").status, 303);
  ASSERT_NE(Send("GET", "/chat?room=1").body.find("REDIRECT_FRAME"), std::string::npos);
  ASSERT_TRUE(store::AwaitRoomStateSignal(connect_string(), std::chrono::seconds(10)));
  ASSERT_TRUE(store::AwaitChangesSeen(connect_string()));
  ASSERT_TRUE(store::RoomStateListener(connect_string()));
  auto request = [](std::string_view body) {
    HttpRequest r;
    r.method = "POST";
    r.SetTarget("/chat");
    r.body = body;
    return r;
  };
  constexpr std::string_view kBeat = "QUERY=CHAT_SYNC&ID_ROOM=1&ID_CHAT_INDEX=0";
  EXPECT_EQ(site_->router().ExecutionOf(request(kBeat)), Router::Execution::kInlineFirst);
  EXPECT_EQ(site_->router().ExecutionOf(request("QUERY=CHAT_MSG_LIST&ID_ROOM=1")), Router::Execution::kInlineFirst);
  EXPECT_EQ(site_->router().ExecutionOf(request("QUERY=CHAT_MSG_SAVE&ID_ROOM=1")), Router::Execution::kBlocking);

  auto beat_without_waiting = [&]() -> std::optional<HttpResponse> {
    db::NoWaitScope no_wait;
    try {
      return Send("POST", "/chat", kBeat);
    } catch (const db::WouldWait&) {
      return std::nullopt;
    }
  };
  EXPECT_FALSE(beat_without_waiting()) << "the first heartbeat reads the session and the room";
  // On PostgreSQL the entry's own notifications may still be on their way and
  // move the room's Mark after a beat read it: the room is quiet once a beat
  // that read is followed by one answered from what it held.
  std::optional<HttpResponse> held;
  for (int attempt = 0; attempt < 100 && !held; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(Send("POST", "/chat", kBeat).body.find("DISPLAY_LIST"), std::string::npos);
    held = beat_without_waiting();
  }
  ASSERT_TRUE(held) << "a quiet room's heartbeat is never answered from what is held";
  EXPECT_EQ(held->status, 200);
  EXPECT_NE(held->body.find("DISPLAY_LIST"), std::string::npos) << held->body;
  EXPECT_EQ(held->body, Send("POST", "/chat", kBeat).body);

  Send("POST", "/chat", "QUERY=CHAT_MSG_SAVE&ID_ROOM=1&recipient=-1&FRAME_SRC=FBOTTOM&message=hello");
  EXPECT_FALSE(beat_without_waiting()) << "the room changed: its state is read again";
}

// A session the database cannot give (it failed after the room's state was
// held) is not a visitor who left: the heartbeat beats on, and the window is
// not closed; once the database answers, the visitor takes part again.
TEST_P(SiteStatementsTest, AnUnreadableSessionKeepsTheWindowBeating) {
  ASSERT_EQ(Send("POST", "/login", "UserName=ann").status, 303);
  ASSERT_NE(Send("GET", "/chat?room=1").body.find("REDIRECT_FRAME"), std::string::npos);
  ASSERT_TRUE(store::AwaitRoomStateSignal(connect_string(), std::chrono::seconds(10)));
  constexpr std::string_view kBeat = "QUERY=CHAT_SYNC&ID_ROOM=1&ID_CHAT_INDEX=0";
  ASSERT_NE(Send("POST", "/chat", kBeat).body.find("DISPLAY_LIST"), std::string::npos);

  db::Connection connection;
  connection.Open(connect_string());
  connection.Execute("ALTER TABLE SITE_SESSION RENAME TO SITE_SESSION_AWAY");
  db::ChangeListener::NoteChange(db::ChangeListener::kSessions);  // what this process held of the session goes
  const HttpResponse beat = Send("POST", "/chat", kBeat);
  const HttpResponse save =
      Send("POST", "/chat", "QUERY=CHAT_MSG_SAVE&ID_ROOM=1&recipient=-1&FRAME_SRC=FBOTTOM&message=lost");
  connection.Execute("ALTER TABLE SITE_SESSION_AWAY RENAME TO SITE_SESSION");

  EXPECT_EQ(beat.body.find("top."), std::string::npos) << "the window is not closed: " << beat.body;
  EXPECT_NE(beat.body.find("Auto_Refresh()',"), std::string::npos) << "the heartbeat beats on: " << beat.body;
  EXPECT_NE(save.body.find("alert("), std::string::npos) << "the sender is told: " << save.body;
  EXPECT_NE(Send("POST", "/chat", kBeat).body.find("DISPLAY_LIST"), std::string::npos);
  auto stored = connection.Query("SELECT COUNT(*) FROM CHAT WHERE TEXT = 'lost'");
  EXPECT_EQ(stored->Field(size_t{0}).ToInt32(), 0);
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteStatementsTest);

}  // namespace
}  // namespace corvalo::server
