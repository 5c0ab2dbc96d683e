// Guards the [limits] of the site over real HTTP on both engines: logins
// per client address and minute, counted in the database so that every host
// sharing it counts together, and the rate of messages a visitor may post,
// and an address under any names.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

// Stops before the remaining wait, which varies, so that a search for this prefix finds the
// refusal whatever time it names.
constexpr const char* kTooManyLogins = "Too many logins from your address; try again in ";
constexpr const char* kTooManyMessages = "You are sending too many messages: wait a moment, then send it again";

// The fixture adds nothing: each test starts its own servers, because each needs other [limits],
// and two of them on one connect_string() stand for two hosts sharing a database.
class SiteLimitsTest : public testing::DatabaseTest {};

TEST_P(SiteLimitsTest, LoginsPerAddressAreCountedOnEveryHostTogether) {
  const std::string config = "trusted_proxies = 127.0.0.1\n[limits]\nlogins_per_minute = 3\n";
  testing::ServerProcess one(connect_string(), config);
  testing::ServerProcess two(connect_string(), config);
  auto login = [](uint16_t port, const std::string& name, const std::string& address = "") {
    HttpClient client(port);
    client.SetHeader("X-Forwarded-For", address);
    HttpReply reply = client.Post("/login", {{"UserName", name}});
    EXPECT_EQ(client.has_session(), reply.status == 303) << name;
    return reply;
  };
  // These three attempts use up the limit of 3, two on one host and one on the other. Neither host
  // alone has seen three, so a count kept per process would still let "a4" in below.
  EXPECT_EQ(login(one.port(), "a1").status, 303);
  EXPECT_EQ(login(two.port(), "a2").status, 303);
  EXPECT_EQ(login(one.port(), "").status, 200) << "a refused login counts too";
  for (uint16_t port : {one.port(), two.port()}) {
    HttpReply refused = login(port, "a4");
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.find(kTooManyLogins), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("action=\"/login\""), std::string::npos) << "the lobby, to try again";
  }
  // Goes to a host that has just answered 429, which shows that the refusal belongs to the address
  // and not to the whole server.
  EXPECT_EQ(login(two.port(), "b1", "198.51.100.9").status, 303) << "another visitor has logins of its own";
}

TEST_P(SiteLimitsTest, MessagesPerVisitorFollowTheLimits) {
  // Of the messages posted in a row, stored is how many must reach CHAT and the rest must be
  // refused: 11 and 10 give one refusal, 4 and 2 give two. The last case posts 15, more than the
  // default 10, so it would fail if 0 fell back to the default.
  struct Case {
    const char* config;
    int posted;
    int stored;
  } cases[] = {
      {"", 11, 10},  // 10 in 10 seconds by default
      {"[limits]\nmessages = 2\nper_seconds = 60\n", 4, 2},
      {"[limits]\nmessages = 0\n", 15, 15},  // no limit
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.config);
    testing::ServerProcess server(connect_string(), c.config);
    // The cases share one database, so a name for each case keeps the rows of an earlier one out
    // of the count below.
    const std::string name = "talker" + std::to_string(i);
    HttpClient client(server.port());
    ASSERT_EQ(client.Post("/login", {{"UserName", name}}).status, 303);
    ASSERT_EQ(client.Get("/chat?room=1").status, 200);
    int refused = 0;
    for (int n = 0; n < c.posted; ++n) {
      HttpReply reply = client.Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                              {"ID_ROOM", "1"},
                                              {"recipient", "-1"},
                                              {"message", name + " says " + std::to_string(n)},
                                              {"FRAME_SRC", "FBOTTOM"}});
      EXPECT_EQ(reply.status, 200);
      // A refused message is still answered with 200, so only the notice in the page tells it from
      // a stored one.
      if (reply.body.find(kTooManyMessages) != std::string::npos) ++refused;
    }
    EXPECT_EQ(refused, c.posted - c.stored);
    // The table is asked as well as the answers: a message stored in spite of its notice, or
    // dropped without one, would show here.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 3 AND TEXT LIKE '" + name + " says %'"), c.stored);
  }
}

TEST_P(SiteLimitsTest, MessagesPerAddressHoldAcrossNamesAndHosts) {
  // One address behind the trusted proxy, with 30 names on two hosts, each
  // posting 10 messages at once: the address's ceiling holds for them all.
  const std::string config =
      "trusted_proxies = 127.0.0.1\n[limits]\nlogins_per_minute = 0\nmessages_per_address = 25\nper_seconds = 60\n";
  // Each name posts exactly the default 10 a visitor may send, so that limit refuses none of the
  // 300 messages and the 25 per address is what cuts them. The 30 logins from one address need
  // logins_per_minute = 0.
  testing::ServerProcess one(connect_string(), config);
  testing::ServerProcess two(connect_string(), config);
  struct Poster {
    std::unique_ptr<HttpClient> client;
    std::string name;
  };
  // The checks are EXPECT because gtest's ASSERT returns without a value, which a lambda that
  // returns a Poster cannot do.
  auto join = [&](uint16_t port, const std::string& name, const std::string& address) {
    auto client = std::make_unique<HttpClient>(port);
    client->SetHeader("X-Forwarded-For", address);
    EXPECT_EQ(client->Post("/login", {{"UserName", name}}).status, 303) << name;
    EXPECT_EQ(client->Get("/chat?room=1").status, 200) << name;
    return Poster{std::move(client), name};
  };
  std::vector<Poster> posters;
  for (int i = 0; i < 30; ++i) {
    posters.push_back(join(i % 2 == 0 ? one.port() : two.port(), "flood" + std::to_string(i), "203.0.113.5"));
  }
  std::vector<std::thread> threads;
  // The threads hold references into posters, so the vector must not grow or go away until they
  // are joined.
  for (Poster& poster : posters) {
    threads.emplace_back([&poster] {
      // The replies are ignored: which messages get through depends on timing, and only their
      // total is fixed.
      for (int n = 0; n < 10; ++n) {
        poster.client->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                      {"ID_ROOM", "1"},
                                      {"recipient", "-1"},
                                      {"message", poster.name + " says " + std::to_string(n)},
                                      {"FRAME_SRC", "FBOTTOM"}});
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Exactly 25 of 300: more would mean that posts running at once on two hosts each passed on an
  // outdated count.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 3 AND TEXT LIKE 'flood%'"), 25);

  // Another address has a ceiling of its own, and is told when it is reached.
  Poster other = join(two.port(), "quiet", "198.51.100.9");
  HttpReply said = other.client->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                                {"ID_ROOM", "1"},
                                                {"recipient", "-1"},
                                                {"message", "hello"},
                                                {"FRAME_SRC", "FBOTTOM"}});
  EXPECT_EQ(said.body.find(kTooManyMessages), std::string::npos);
  // With per_seconds = 60 the flood's messages still count when this one arrives.
  HttpReply refused = posters[0].client->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                                        {"ID_ROOM", "1"},
                                                        {"recipient", "-1"},
                                                        {"message", "more"},
                                                        {"FRAME_SRC", "FBOTTOM"}});
  EXPECT_NE(refused.body.find(kTooManyMessages), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 3 AND TEXT = 'hello'"), 1);
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteLimitsTest);

}  // namespace
}  // namespace corvalo
