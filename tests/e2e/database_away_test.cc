// Guards a host whose database is away, on both engines: started before its
// database answers (PostgreSQL not listening yet, SQLite's folder not made
// yet), it starts all the same, says why in the log with the key it came
// from, answers /readyz and the site's own pages with 503 (a plain page,
// never the numbered error), and serves as soon as the database answers.
// On PostgreSQL the database then goes away under the running host and
// comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "admin/password_hash.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/several_hosts.h"
#include "support/tcp_relay.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

constexpr const char* kUnavailable = "The chat is unavailable, try again shortly";

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A request of its own connection, so a connection the host closed does not
// count against the answer.
HttpReply Fetch(uint16_t port, const std::string& target) {
  HttpClient client(port);
  return client.Get(target);
}

// Asks /readyz until it answers `status`; false after ten seconds.
bool ReadyzBecomes(uint16_t port, int status) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (Fetch(port, "/readyz").status == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// What a visitor of `pages` sees while the database is away.
void ExpectThePlainPage(uint16_t port, std::initializer_list<const char*> pages) {
  for (const char* page : pages) {
    SCOPED_TRACE(page);
    const HttpReply reply = Fetch(port, page);
    EXPECT_EQ(reply.status, 503);
    EXPECT_TRUE(Has(reply.body, kUnavailable)) << reply.body;
    EXPECT_FALSE(Has(reply.body, "2147220404") || Has(reply.body, "0x8004044C") || Has(reply.body, "1100"))
        << reply.body;
  }
}

class DatabaseAwayTest : public testing::DatabaseTest {};

TEST_P(DatabaseAwayTest, AHostStartedBeforeItsDatabaseServesOnceItAnswers) {
  std::string connect;
  std::unique_ptr<testing::TcpRelay> relay;
  std::filesystem::path folder;
  std::string cause;
  if (engine() == db::Engine::kSqlite) {
    folder = std::filesystem::temp_directory_path() / ("corvalo-away-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    connect = "sqlite3://db=" + (folder / "chat.db").string();
    cause = "cannot open file: the folder " + folder.string() + " does not exist";
  } else {
    // The test's server behind a relay that is not listening yet.
    std::smatch port;
    ASSERT_TRUE(std::regex_search(connect_string(), port, std::regex("port=([0-9]+)")));
    const uint16_t relay_port = testing::detail::FreeLoopbackPort();
    relay = std::make_unique<testing::TcpRelay>(relay_port, static_cast<uint16_t>(std::stoi(port[1])));
    connect = std::regex_replace(connect_string(), std::regex("port=[0-9]+"), "port=" + std::to_string(relay_port)) +
              " password=hunter2";
    cause = "connection refused";
  }
  testing::ServerProcess server(connect, "admin_password_hash = " + admin::HashPassword("pw", 1000) + "\n", true);
  const uint16_t port = server.port();

  EXPECT_EQ(Fetch(port, "/healthz").status, 200);
  EXPECT_EQ(Fetch(port, "/readyz").status, 503);
  ExpectThePlainPage(port, {"/", "/admin", "/lobby/rooms"});
  const std::string log = server.log();
  EXPECT_TRUE(
      Has(log, "the database does not answer: error 1100: Invalid connection string : " + cause + " (from --db = "))
      << log;
  EXPECT_FALSE(Has(log, "hunter2")) << log;

  if (relay) {
    relay->Start();
  } else {
    std::filesystem::create_directories(folder);
  }
  ASSERT_TRUE(ReadyzBecomes(port, 200)) << server.log();
  const HttpReply lobby = Fetch(port, "/");
  EXPECT_EQ(lobby.status, 200);
  EXPECT_TRUE(Has(lobby.body, "Lobby")) << "the first room was made: " << lobby.body;
  EXPECT_TRUE(Has(server.log(), "the database answers: serving the site")) << server.log();

  if (relay) {
    // Away under the running host, and back.
    relay->Stop();
    ASSERT_TRUE(ReadyzBecomes(port, 503));
    // (The admin page's login form needs no database.)
    ExpectThePlainPage(port, {"/", "/lobby/rooms"});
    const HttpReply chat = Fetch(port, "/chat?room=1");
    EXPECT_FALSE(Has(chat.body, kUnavailable)) << "the chat keeps its own answers: " << chat.body;
    relay->Start();
    ASSERT_TRUE(ReadyzBecomes(port, 200));
    EXPECT_EQ(Fetch(port, "/").status, 200);
  }
  if (!folder.empty()) std::filesystem::remove_all(folder);
}

CORVALO_INSTANTIATE_DATABASE_TEST(DatabaseAwayTest);

}  // namespace
}  // namespace corvalo
