// Guards the page threads' gauges of /metrics: with every page thread busy,
// requests wait in a queue, and a scrape that gets a thread reports the busy
// threads and the requests still waiting behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/raw_connection.h"
#include "support/server_process.h"
#include "support/test_database.h"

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
};

TEST_P(PagePoolMetricsTest, AScrapeCountsTheBusyThreadsAndTheRequestsWaiting) {
  testing::ServerProcess host(connect_string(), "threads = 1\n");
  const std::string get = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawConnection idle_scrape(host.port());
  ASSERT_TRUE(idle_scrape.Send("GET /metrics" + get));
  const std::string quiet = idle_scrape.ReadAnswer();
  EXPECT_EQ(Sample(quiet, "corvalo_page_threads_queued"), 0) << quiet;

  db::Connection lock;
  lock.Open(connect_string());
  lock.Execute("BEGIN");
  lock.Execute("LOCK TABLE ROOM IN ACCESS EXCLUSIVE MODE");
  RawConnection lobby(host.port());
  ASSERT_TRUE(lobby.Send("GET /" + get));
  for (int i = 0; i < 500 && Waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(Waiting(), 0) << "the lobby holds the one page thread";
  RawConnection scrape(host.port());
  ASSERT_TRUE(scrape.Send("GET /metrics" + get));
  std::this_thread::sleep_for(200ms);  // queued first
  RawConnection rooms(host.port());
  ASSERT_TRUE(rooms.Send("GET /lobby/rooms" + get));
  std::this_thread::sleep_for(200ms);
  lock.Execute("ROLLBACK");

  const std::string busy = scrape.ReadAnswer();
  ASSERT_NE(busy.find("200 OK"), std::string::npos) << busy;
  EXPECT_EQ(Sample(busy, "corvalo_page_threads_busy"), 1) << "the scrape itself: " << busy;
  EXPECT_EQ(Sample(busy, "corvalo_page_threads_queued"), 1) << "the room list behind it: " << busy;
  EXPECT_NE(lobby.ReadAnswer().find("200 OK"), std::string::npos);
  EXPECT_NE(rooms.ReadAnswer().find("200 OK"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, PagePoolMetricsTest, ::testing::Values(db::Engine::kPostgresql),
                         testing::EngineParamName());

}  // namespace
}  // namespace corvalo
