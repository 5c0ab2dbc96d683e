// Guards `[limits] connections_per_address` as `corvalo serve` applies it:
// one address beyond its limit is cut off while its connections within it
// are served, and a trusted proxy, which carries many visitors, is not held
// to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"

namespace corvalo {
namespace {

using testing::HttpClient;

class ConnectionLimitTest : public ::testing::Test {
 protected:
  ~ConnectionLimitTest() override {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file_.string() + suffix, ignored);
  }
  std::string Database() const { return "sqlite3://db=" + file_.string(); }
  const std::filesystem::path file_ =
      std::filesystem::temp_directory_path() / ("corvalo-limit-" + std::to_string(::getpid()) + ".db");
};

TEST_F(ConnectionLimitTest, OneAddressHoldsAtMostItsLimit) {
  struct Case {
    const char* server;  // added to [server]
    bool third_served;
  } cases[] = {
      {"", false},
      {"trusted_proxies = 127.0.0.1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    testing::ServerProcess server(Database(), std::string(c.server) + "[limits]\nconnections_per_address = 2\n");
    std::vector<std::unique_ptr<HttpClient>> held;
    for (int i = 0; i < 2; ++i) {
      held.push_back(std::make_unique<HttpClient>(server.port()));
      EXPECT_EQ(held.back()->Get("/healthz").body, "ok");
    }
    HttpClient third(server.port());
    bool served = false;
    try {
      served = third.Get("/healthz").body == "ok";
    } catch (const std::exception&) {
      served = false;  // closed before an answer, twice
    }
    EXPECT_EQ(served, c.third_served);
    for (auto& client : held) EXPECT_EQ(client->Get("/healthz").body, "ok") << "the held ones still work";
  }
}

}  // namespace
}  // namespace corvalo
