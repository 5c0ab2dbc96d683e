// Guards the page threads' gauges of /metrics: with every page thread busy,
// requests wait in a queue, and a scrape that gets a thread reports the busy
// threads and the requests still waiting behind it; the frames a room's held
// state answers (the heartbeat, the user list, the message list) do not wait
// for a page thread.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

double Sample(const std::string& metrics, const std::string& series) {
  std::smatch found;
  const std::regex line("(^|\n)" + series + " ([0-9.]+)\n");
  return std::regex_search(metrics, found, line) ? std::stod(found[2].str()) : -1;
}

// One page thread, held by a lobby that waits for the test's lock on the
// rooms (PostgreSQL's table lock); the scrape and another page queue behind
// it, in that order, and the one thread takes them in that order.
class PagePoolMetricsTest : public testing::DatabaseTest {
 protected:
  int Waiting() {
    return Scalar(
        "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
        "WHERE NOT l.granted AND c.relname = 'room' AND c.relnamespace = current_schema()::regnamespace");
  }
  // Locks the rooms on `lock_` and sends a lobby page on `lobby`, which then
  // holds a page thread until the lock's ROLLBACK.
  void HoldAPageThread(RawConnection& lobby) {
    lock_.Open(connect_string());
    lock_.Execute("BEGIN");
    lock_.Execute("LOCK TABLE ROOM IN ACCESS EXCLUSIVE MODE");
    ASSERT_TRUE(lobby.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    for (int i = 0; i < 500 && Waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(Waiting(), 0) << "the lobby holds the one page thread";
  }

  db::Connection lock_;
};

TEST_P(PagePoolMetricsTest, AScrapeCountsTheBusyThreadsAndTheRequestsWaiting) {
  testing::ServerProcess host(connect_string(), "threads = 1\n");
  const std::string get = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawConnection idle_scrape(host.port());
  ASSERT_TRUE(idle_scrape.Send("GET /metrics" + get));
  const std::string quiet = idle_scrape.ReadAnswer();
  EXPECT_EQ(Sample(quiet, "corvalo_page_threads_queued"), 0) << quiet;

  RawConnection lobby(host.port());
  HoldAPageThread(lobby);
  if (HasFatalFailure()) return;
  RawConnection scrape(host.port());
  ASSERT_TRUE(scrape.Send("GET /metrics" + get));
  std::this_thread::sleep_for(200ms);  // queued first
  RawConnection rooms(host.port());
  ASSERT_TRUE(rooms.Send("GET /lobby/rooms" + get));
  std::this_thread::sleep_for(200ms);
  lock_.Execute("ROLLBACK");

  const std::string busy = scrape.ReadAnswer();
  ASSERT_NE(busy.find("200 OK"), std::string::npos) << busy;
  EXPECT_EQ(Sample(busy, "corvalo_page_threads_busy"), 1) << "the scrape itself: " << busy;
  EXPECT_EQ(Sample(busy, "corvalo_page_threads_queued"), 1) << "the room list behind it: " << busy;
  EXPECT_NE(lobby.ReadAnswer().find("200 OK"), std::string::npos);
  EXPECT_NE(rooms.ReadAnswer().find("200 OK"), std::string::npos);
}

TEST_P(PagePoolMetricsTest, TheHeldFramesAnswerWhileThePageThreadIsBusy) {
  testing::ServerProcess host(connect_string(), "threads = 1\n");
  auto ann = testing::VisitorInRoom(host.port(), "ann");
  struct Frame {
    std::string query;
    std::string shown;  // written only once the room's state was read
  };
  ASSERT_EQ(
      ann->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", "1"}, {"message", "hello"}, {"recipient", "-1"}})
          .status,
      200);
  // The list shows the message under its sender's name.
  const Frame frames[] = {
      {"CHAT_SYNC", "FormAutoRefresh"}, {"CHAT_USER_LIST", "<table class='Cell'"}, {"CHAT_MSG_LIST", "ann</font>"}};
  // The first loads read the room, the session, the list's rows and names;
  // the next ones find them held.
  for (int i = 0; i < 2; ++i) {
    for (const Frame& f : frames) {
      ASSERT_EQ(ann->Post("/chat", {{"QUERY", f.query}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}}).status, 200);
    }
  }

  RawConnection lobby(host.port());
  HoldAPageThread(lobby);
  if (HasFatalFailure()) return;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.query);
    const std::string body = "QUERY=" + f.query + "&ID_ROOM=1&ID_CHAT_INDEX=-1";
    RawConnection frame(host.port());
    ASSERT_TRUE(frame.Send("POST /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " + ann->cookie() +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body));
    const std::string answer = frame.ReadToClose(3000ms);
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << "no answer while the page thread is held: " << answer;
    EXPECT_NE(answer.find(f.shown), std::string::npos) << answer;
  }
  lock_.Execute("ROLLBACK");
  EXPECT_NE(lobby.ReadAnswer().find("200 OK"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, PagePoolMetricsTest, ::testing::Values(db::Engine::kPostgresql),
                         testing::EngineParamName());

}  // namespace
}  // namespace corvalo
