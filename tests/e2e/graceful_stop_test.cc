// Guards the graceful stop of `corvalo serve` on SIGTERM and SIGINT: the
// listener closes at once (a new connection is refused), an idle kept-alive
// connection is closed so a proxy has nothing to reuse, a page under way
// still gets its whole answer (with the connection closed after it), and the
// process exits 0.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "support/raw_connection.h"
#include "support/serve_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

namespace fs = std::filesystem;
using testing::RawConnection;
using namespace std::chrono_literals;

// A `corvalo serve` whose end the test sees: its exit status. Killed
// (SIGKILL) if it still runs at the end.
class StoppableHost {
 public:
  StoppableHost(const fs::path& folder, const std::string& connect_string)
      : process_(Options(folder, connect_string)) {}
  ~StoppableHost() { process_.Stop(SIGKILL); }

  uint16_t port() const { return process_.port(); }
  void Signal(int signal) const { process_.Signal(signal); }
  // The exit status once the process ended within `limit`; -1 if it did not
  // exit (killed by a signal, or still running, which is then killed).
  int WaitExit(std::chrono::milliseconds limit) { return process_.WaitExit(limit); }
  std::string log_text() const { return process_.log(); }

 private:
  static testing::ServeOptions Options(const fs::path& folder, const std::string& connect_string) {
    const std::string config = (folder / "corvalo.ini").string();
    std::ofstream(config) << "[server]\nsecret = test-secret-0123456789abcdef\n";
    testing::ServeOptions options;
    options.args = {"--config", config, "--db", connect_string};
    options.log_path = (folder / "serve.log").string();
    return options;
  }

  testing::ServeProcess process_;
};

// The page is held up by a lock the test takes on the rooms, so it is under
// way, waiting on the database, when the signal comes.
class GracefulStopTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    folder_ = fs::temp_directory_path() / ("corvalo-stop-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    DatabaseTest::TearDown();
  }
  // Sessions waiting for a lock on this test's table of rooms.
  int Waiting() {
    return Scalar(
        "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
        "WHERE NOT l.granted AND c.relname = 'room' AND c.relnamespace = current_schema()::regnamespace");
  }

  // Takes the rooms' lock on `lock`, then asks for the lobby on `slow`: the
  // page is under way, waiting for the lock, on return.
  void HoldALobbyPage(db::Connection& lock, RawConnection& slow) {
    lock.Open(connect_string());
    lock.Execute("BEGIN");
    lock.Execute("LOCK TABLE ROOM IN ACCESS EXCLUSIVE MODE");
    ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    for (int i = 0; i < 500 && Waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(Waiting(), 0) << "the lobby waits for the rooms";
  }

  fs::path folder_;
};

TEST_P(GracefulStopTest, APageUnderWayIsAnsweredWholeWhileNewConnectionsAreRefused) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    StoppableHost host(folder_, connect_string());

    RawConnection idle(host.port());
    ASSERT_TRUE(idle.Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_NE(idle.ReadAnswer().find("200 OK"), std::string::npos);

    db::Connection lock;
    RawConnection slow(host.port());
    ASSERT_NO_FATAL_FAILURE(HoldALobbyPage(lock, slow));

    host.Signal(signal);
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
      RawConnection probe(host.port());
      refused = !probe.connected();
      if (!refused) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(refused) << "a new connection after the signal is refused";
    bool idle_closed = false;
    EXPECT_EQ(idle.ReadToClose(5s, &idle_closed), "");
    EXPECT_TRUE(idle_closed) << "the idle kept-alive connection is closed, not left for reuse";
    EXPECT_EQ(host.WaitExit(300ms), -1) << "the host waits for the page under way";

    lock.Execute("ROLLBACK");
    bool slow_closed = false;
    const std::string answer = slow.ReadToClose(10s, &slow_closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("</body></html>\r\n")) << "the whole page: " << answer;
    const size_t length = answer.find("Content-Length: ");
    ASSERT_NE(length, std::string::npos) << answer;
    EXPECT_EQ(answer.size() - (answer.find("\r\n\r\n") + 4), std::stoul(answer.substr(length + 16)));
    EXPECT_TRUE(slow_closed) << "the connection closes after the answer";
    EXPECT_EQ(host.WaitExit(10s), 0) << host.log_text();
  }
}

// A page that is still waiting when the grace (10 s) is over does not hold
// the stop up: its connection is cut, and the process exits 0 at once.
TEST_P(GracefulStopTest, APageStillWaitingAfterTheGraceIsCutOff) {
  StoppableHost host(folder_, connect_string());
  db::Connection lock;
  RawConnection slow(host.port());
  ASSERT_NO_FATAL_FAILURE(HoldALobbyPage(lock, slow));

  const auto signalled = std::chrono::steady_clock::now();
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(20s), 0) << host.log_text();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s) << "the lock still holds the page";
  bool closed = false;
  EXPECT_EQ(slow.ReadToClose(5s, &closed), "") << "no half answer";
  EXPECT_TRUE(closed);
  EXPECT_NE(host.log_text().find("1 connection(s) still open after the shutdown grace; cut off"), std::string::npos)
      << host.log_text();
  lock.Execute("ROLLBACK");
}

// The page must wait on the database while the signal comes: PostgreSQL's
// table lock holds it without holding up the host's other sessions.
INSTANTIATE_TEST_SUITE_P(Engines, GracefulStopTest, ::testing::Values(db::Engine::kPostgresql),
                         testing::EngineParamName());

}  // namespace
}  // namespace corvalo
