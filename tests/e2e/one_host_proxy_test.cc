// Guards docs/nginx-one-host.conf run by Debian's nginx in front of one host,
// over HTTPS with a throw-away certificate: the chat page and its images load
// through the proxy, the session cookie is Secure because the trusted proxy
// says the visitor came over https, /metrics is refused through the proxy yet
// served on loopback directly, plain HTTP is sent to https, and the proxy
// keeps one connection to the host open for the requests that follow, and a
// visitor's own trusted user header never reaches the host.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/one_host_proxy.h"
#include "support/raw_connection.h"

namespace corvalo {
namespace {

using testing::OneHostProxy;
using testing::ProxiedReply;

// Connections to `port` in the ESTABLISHED state, as the kernel lists them.
int EstablishedTo(uint16_t port) {
  struct Row {
    std::string local_port, remote_port, state;
  };
  std::vector<Row> rows;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    rows.push_back({local.substr(local.find(':') + 1), remote.substr(remote.find(':') + 1), state});
  }
  // A client elsewhere on the machine may have drawn the host's port number
  // as its own local port: its peer is a listening port, nginx's is not.
  std::set<std::string> listening;
  for (const Row& row : rows) {
    if (row.state == "0A") listening.insert(row.local_port);
  }
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  int count = 0;
  for (const Row& row : rows) {
    if (row.local_port == wanted && row.state == "01" && listening.count(row.remote_port) == 0) ++count;
  }
  return count;
}

class OneHostProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("corvalo-tls-db-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    try {
      site_ = std::make_unique<OneHostProxy>("sqlite3://db=" + (folder_ / "chat.db").string());
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
  }
  void TearDown() override {
    site_.reset();
    std::filesystem::remove_all(folder_);
  }
  ProxiedReply Fetch(const std::string& target, const std::string& cookie = "",
                     const std::vector<std::pair<std::string, std::string>>& form = {}) {
    ProxiedReply reply = site_->Fetch(target, cookie, form);
    EXPECT_TRUE(reply.error.empty()) << reply.error << "\n" << site_->proxy_log();
    return reply;
  }

  std::filesystem::path folder_;
  std::unique_ptr<OneHostProxy> site_;
};

TEST_F(OneHostProxyTest, AVisitorChatsOverHttpsWithASecureSession) {
  ProxiedReply lobby = Fetch("/");
  EXPECT_EQ(lobby.status, 200) << lobby.body;
  EXPECT_NE(lobby.body.find("action=\"/login\""), std::string::npos) << lobby.body;

  ProxiedReply login = Fetch("/login", "", {{"UserName", "ann"}});
  ASSERT_EQ(login.status, 303) << login.body << site_->host_log();
  const std::string cookie = login.Header("set-cookie");
  EXPECT_NE(cookie.find("; Secure"), std::string::npos) << "behind https the cookie is Secure: " << cookie;
  const std::string session = cookie.substr(0, cookie.find(';'));

  // The room's page sends the browser on to the chat window's frameset.
  ProxiedReply entry = Fetch("/chat?room=1", session);
  EXPECT_EQ(entry.status, 200) << entry.body;
  EXPECT_NE(entry.body.find("value='CHAT_FRAME'"), std::string::npos) << entry.body;
  ProxiedReply chat = Fetch("/chat", session, {{"QUERY", "CHAT_FRAME"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}});
  EXPECT_EQ(chat.status, 200) << chat.body;
  EXPECT_NE(chat.body.find("<FRAMESET"), std::string::npos) << chat.body;
  EXPECT_EQ(chat.Header("content-type"), "text/html; charset=utf-8");

  for (const char* image : {"/Corvalo/images/smile.gif", "/Corvalo/images/null.gif"}) {
    ProxiedReply picture = Fetch(image);
    EXPECT_EQ(picture.status, 200) << image;
    EXPECT_EQ(picture.Header("content-type"), "image/gif") << image;
    EXPECT_TRUE(picture.body.starts_with("GIF8")) << image;
    EXPECT_FALSE(picture.Header("expires").empty()) << image << ": browsers may keep the pictures";
  }

  // The same login straight to the host over plain HTTP: not Secure, so the
  // flag above came from the proxy's X-Forwarded-Proto.
  testing::HttpClient direct(site_->host_port());
  testing::HttpReply plain = direct.Post("/login", {{"UserName", "bob"}});
  ASSERT_EQ(plain.status, 303);
  ASSERT_EQ(plain.set_cookies.size(), 1u);
  EXPECT_EQ(plain.set_cookies[0].find("Secure"), std::string::npos) << plain.set_cookies[0];
}

// A pushed window's stream through the proxy: its frames come while it is
// open, and it ends when the host ends it, not at a proxy's time-out.
TEST_F(OneHostProxyTest, ARoomsStreamPassesThroughTheProxy) {
  ProxiedReply login = Fetch("/login", "", {{"UserName", "ann"}});
  ASSERT_EQ(login.status, 303) << login.body;
  const std::string cookie = login.Header("set-cookie");
  const std::string session = cookie.substr(0, cookie.find(';'));
  testing::HttpClient direct(site_->host_port());
  direct.SetCookie(session);
  ASSERT_EQ(direct.PostJson("/room/1/enter", "{}").status, 200);

  ProxiedReply stream;
  std::chrono::steady_clock::duration took{};
  std::thread reader([&] {
    const auto start = std::chrono::steady_clock::now();
    stream = site_->Fetch("/room/1/events", session);
    took = std::chrono::steady_clock::now() - start;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(direct.PostJson("/room/1/messages", "{\"text\":\"through nginx\"}").status, 201);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(direct.PostJson("/room/1/quit", "{}").status, 200);
  reader.join();
  ASSERT_TRUE(stream.error.empty()) << stream.error << site_->proxy_log();
  EXPECT_EQ(stream.status, 200) << stream.body;
  EXPECT_EQ(stream.Header("content-type"), "text/event-stream; charset=utf-8");
  const size_t hello = stream.body.find("event: hello");
  const size_t message = stream.body.find("\"text\":\"through nginx\"");
  const size_t end = stream.body.find("event: end\ndata: {\"reason\":\"quit\"}");
  EXPECT_NE(hello, std::string::npos) << stream.body;
  EXPECT_NE(message, std::string::npos) << stream.body;
  EXPECT_NE(end, std::string::npos) << stream.body;
  EXPECT_TRUE(hello < message && message < end) << stream.body;
  EXPECT_LT(took, std::chrono::seconds(10)) << "the stream ended with the host's end, not curl's time limit";
}

TEST_F(OneHostProxyTest, MetricsAreRefusedThroughTheProxyAndServedOnLoopback) {
  ProxiedReply proxied = Fetch("/metrics");
  EXPECT_EQ(proxied.status, 404);
  EXPECT_EQ(proxied.body.find("corvalo_"), std::string::npos) << proxied.body;

  testing::HttpClient direct(site_->host_port());
  testing::HttpReply metrics = direct.Get("/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_NE(metrics.body.find("corvalo_page_threads_queued 0\n"), std::string::npos) << metrics.body;
}

TEST_F(OneHostProxyTest, PlainHttpIsSentToHttps) {
  ProxiedReply plain = site_->Fetch("/chat?room=1", "", {}, /*plain=*/true);
  ASSERT_TRUE(plain.error.empty()) << plain.error;
  EXPECT_EQ(plain.status, 301);
  EXPECT_EQ(plain.Header("location"), "https://localhost/chat?room=1");
}

// Five requests one after the other travel over kept-alive upstream
// connections: without keepalive none would stay open, without reuse there
// would be five. Not exactly one: on a loaded machine nginx may take up the
// next request before it has put the last one's connection back, and a
// client elsewhere may hold the host's port number as its own.
TEST_F(OneHostProxyTest, TheProxyReusesItsConnectionsToTheHost) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Fetch("/healthz").status, 200) << i;
  const int established = EstablishedTo(site_->host_port());
  EXPECT_GE(established, 1) << "the upstream connection is kept alive";
  EXPECT_LT(established, 5) << "five requests one after the other reuse their upstream connections";
}

// With trusted_user_header on, the visitor's own copies of the header never
// reach the host through the example (it clears them), while straight from
// the trusted address one copy signs its name in and two are refused. Every
// answer carries the host's security headers through the proxy.
TEST_F(OneHostProxyTest, AVisitorsOwnUserHeaderIsClearedAndTwoCopiesAreRefused) {
  site_.reset();
  try {
    site_ = std::make_unique<OneHostProxy>("sqlite3://db=" + (folder_ / "chat.db").string(),
                                           "trusted_user_header = X-Remote-User\n");
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  for (const std::vector<std::string>& forged :
       {std::vector<std::string>{"X-Remote-User: forged"},
        std::vector<std::string>{"X-Remote-User: forged", "X-Remote-User: admin"}}) {
    SCOPED_TRACE(forged.size());
    ProxiedReply lobby = site_->Fetch("/", "", {}, false, forged);
    ASSERT_TRUE(lobby.error.empty()) << lobby.error;
    EXPECT_EQ(lobby.status, 200) << "the lobby, nobody signed in: " << lobby.body;
    EXPECT_TRUE(lobby.All("set-cookie").empty());
    EXPECT_EQ(lobby.Header("content-security-policy"), "frame-ancestors 'self'");
    EXPECT_EQ(lobby.Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(lobby.Header("referrer-policy"), "same-origin");
  }

  struct Case {
    std::vector<std::string> headers;
    int status;
  } direct_cases[] = {
      {{"X-Remote-User: ann"}, 303},
      {{"X-Remote-User: ann", "X-Remote-User: forged"}, 400},
      {{"x-remote-user: forged", "X-Remote-User: ann"}, 400},
  };
  for (const Case& c : direct_cases) {
    SCOPED_TRACE(c.headers.back());
    testing::RawConnection direct(site_->host_port());
    std::string raw = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const std::string& header : c.headers) raw += header + "\r\n";
    ASSERT_TRUE(direct.Send(raw + "\r\n"));
    const std::string answer = direct.ReadToClose(std::chrono::seconds(10));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer;
  }
  EXPECT_NE(site_->host_log().find("carries 2 X-Remote-User headers; refused"), std::string::npos) << site_->host_log();
}

}  // namespace
}  // namespace corvalo
