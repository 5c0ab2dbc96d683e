// Guards, over real HTTP on both engines, that a request a browser marks as
// coming from another site changes nothing (login, logout, the chat's
// actions and room entry), that the chat's actions answer POST only, and
// that the Secure cookie flag follows https and the access log the visitor's
// address as a trusted proxy reports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/chat_requests.h"
#include "support/http_client.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

// The text shown to the visitor. Refusals() looks for a shorter phrase in the server's log
// instead, so page and log are checked apart.
constexpr const char* kRefusal = "This request came from another site; nothing was changed.";

// SetUp starts a server with the default configuration, and a test that needs another calls
// Start() again. Browser() and Own() read the port of the current server_, so a client made before
// such a restart must not be used after it.
class SiteSecurityTest : public testing::ServedTest {
 protected:
  void SetUp() override {
    testing::ServedTest::SetUp();
    Start("");
  }
  // Hides the base's Start so that every server of these tests gets the same second argument.
  void Start(const std::string& config) { ServedTest::Start(config, true); }
  // A browser of this site: it names the host and port it talks to, as a
  // browser does.
  std::unique_ptr<HttpClient> Browser() {
    // The Host header carries the port because an Origin has to match it in full: the same address
    // with another port counts as another site.
    auto client = std::make_unique<HttpClient>(server_->port());
    client->SetHeader("Host", Own());
    return client;
  }
  std::unique_ptr<HttpClient> LoggedIn(const std::string& name) {
    auto client = Browser();
    EXPECT_EQ(client->Post("/login", {{"UserName", name}}).status, 303);
    return client;
  }
  std::string Own() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  // Searches one copy of the log, so lines written meanwhile cannot disturb the loop. The tests
  // compare the result with the number of 403 answers, which holds as long as a refusal writes the
  // phrase once.
  int Refusals() const {
    const std::string log = server_->log();
    int count = 0;
    for (size_t at = log.find("from another site"); at != std::string::npos;
         at = log.find("from another site", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_P(SiteSecurityTest, ALoginFromAnotherSiteIsRefused) {
  // Sec-Fetch-Site is judged first: only "same-origin" and "none", a visit the user began himself,
  // pass, and a sibling host ("same-site") does not. When it is absent, Origin must equal scheme,
  // host and port of this server. A request with neither header passes, as browsers are the ones
  // that send them.
  struct Case {
    std::string fetch_site;
    std::string origin;
    int status;
  } cases[] = {
      {"cross-site", "", 403},
      {"same-site", "", 403},
      {"", "http://elsewhere.example", 403},
      {"", "null", 403},
      {"", "https://" + Own(), 403},                                         // another scheme
      {"", "http://127.0.0.1:" + std::to_string(server_->port() + 1), 403},  // another port
      {"same-origin", "", 303},
      {"none", "", 303},
      {"", "http://" + Own(), 303},
      {"same-origin", "http://elsewhere.example", 303},  // Sec-Fetch-Site decides when present
      {"", "", 303},                                     // a script: neither header
  };
  int refused = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.fetch_site + " / " + c.origin);
    // A new client for each case, so that has_session() below speaks of this login alone.
    auto browser = Browser();
    browser->SetHeader("Sec-Fetch-Site", c.fetch_site);
    browser->SetHeader("Origin", c.origin);
    HttpReply reply = browser->Post("/login", {{"UserName", "visitor" + std::to_string(i)}});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(browser->has_session(), c.status == 303);
    if (c.status == 403) {
      ++refused;
      EXPECT_NE(reply.body.find(kRefusal), std::string::npos) << reply.body;
    }
  }
  // Six of the eleven cases are refused, and the accepted ones must leave no such line.
  EXPECT_EQ(Refusals(), refused) << server_->log();
  // The log names the page, the method and the header that decided, so an operator can see why a
  // login failed.
  EXPECT_NE(server_->log().find("page /login: refused a POST from another site (Origin: http://elsewhere.example)"),
            std::string::npos)
      << server_->log();
}

TEST_P(SiteSecurityTest, ALogoutFromAnotherSiteKeepsTheSession) {
  auto ann = LoggedIn("ann");
  // The client keeps its cookie and only the header changes, so the different answers to the two
  // logouts come from the header.
  ann->SetHeader("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(ann->Post("/logout", {}).status, 403);
  ann->SetHeader("Sec-Fetch-Site", "same-origin");
  // The 403 alone would not prove that the session survived; the lobby greeting ann by name does.
  EXPECT_NE(ann->Get("/").body.find("You are <b>ann</b>."), std::string::npos);
  EXPECT_EQ(ann->Post("/logout", {}).status, 303);
  EXPECT_FALSE(ann->has_session());
}

TEST_P(SiteSecurityTest, TheChatChangesNothingForAnotherSite) {
  auto ann = LoggedIn("ann");
  ASSERT_EQ(ann->Get("/chat?room=1").status, 200);
  // The baseline: ann is the only one present, so an entry by bob would make it 2.
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 1);

  // Room entry stays a GET, but not from another site.
  auto bob = LoggedIn("bob");
  bob->SetHeader("Sec-Fetch-Site", "cross-site");
  // The GET and the POST entry are both refused, which makes the 2 in the refusal count further
  // down.
  EXPECT_EQ(bob->Get("/chat?room=1").status, 403);
  EXPECT_EQ(bob->Post("/chat", {{"room", "1"}}).status, 403);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 1) << "bob did not enter";

  // Kept for the end, where ann sends it with her own Origin.
  const std::vector<std::pair<std::string, std::string>> save = {
      {"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", "1"}, {"recipient", "-1"}, {"message", "hi"}, {"FRAME_SRC", "FBOTTOM"}};
  // ann sends no Sec-Fetch-Site, so from here on Origin decides.
  ann->SetHeader("Origin", "http://elsewhere.example");
  // Every field any action reads, so that each would act if it ran.
  const std::vector<std::pair<std::string, std::string>> fields = {{"ID_ROOM", "1"},      {"ID_USER", "1"},
                                                                   {"ID_CHATEVENT", "6"}, {"recipient", "-1"},
                                                                   {"message", "hi"},     {"FRAME_SRC", "FHEADER"}};
  // Room entry has already stored events, so the later check compares with this number and not
  // with zero.
  const int events = Scalar("SELECT COUNT(*) FROM CHAT");
  int actions = 0;
  // The actions come from the server's own list of requests, so an action added there is tested
  // without a change here.
  for (const core::ChatRequest& request : core::ChatRequests()) {
    if (request.kind != core::RequestKind::kAction) continue;
    SCOPED_TRACE(request.query);
    ++actions;
    // A copy for each request: adding to fields itself would pile up one QUERY after another.
    auto form = fields;
    form.emplace_back("QUERY", std::string(request.query));
    EXPECT_EQ(ann->Post("/chat", form).status, 403);
  }
  // A frame changes nothing: another site may show it (cookies permitting),
  // even with an action's fields.
  EXPECT_EQ(ann->Get("/chat?QUERY=CHAT_MSG_LIST&ID_ROOM=1").status, 200);
  for (const core::ChatRequest& request : core::ChatRequests()) {
    if (request.kind != core::RequestKind::kFrame) continue;
    SCOPED_TRACE(request.query);
    auto form = fields;
    form.emplace_back("QUERY", std::string(request.query));
    // Anything but 403 will do, since the question is whether the origin check lets a frame
    // through and not what each frame answers to these fields.
    EXPECT_NE(ann->Post("/chat", form).status, 403);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), events) << "nothing was stored";
  // A break would set PAUSE and a quit would remove the row, so one row without PAUSE rules out
  // both.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE PAUSE IS NULL"), 1) << "ann neither paused nor left";
  // bob's two entries and one for each action; the frames must have added none.
  EXPECT_EQ(Refusals(), 2 + actions) << server_->log();

  // The same session and the same kind of request now succeed, so it was the Origin that stopped
  // the actions above.
  ann->SetHeader("Origin", "http://" + Own());
  EXPECT_EQ(ann->Post("/chat", save).status, 200);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 3"), 1);
}

TEST_P(SiteSecurityTest, TheChatsActionsAnswerPostOnly) {
  auto ann = LoggedIn("ann");
  ASSERT_EQ(ann->Get("/chat?room=1").status, 200);
  // Passes the check for other sites, so that the 405 below can only come from the method.
  ann->SetHeader("Sec-Fetch-Site", "same-origin");
  const int events = Scalar("SELECT COUNT(*) FROM CHAT");
  for (const core::ChatRequest& request : core::ChatRequests()) {
    if (request.kind != core::RequestKind::kAction) continue;
    // Every field any action reads, so that each would act if it ran.
    const std::string target = "/chat?QUERY=" + std::string(request.query) +
                               "&ID_ROOM=1&ID_USER=1&ID_CHATEVENT=6&recipient=-1&message=hi&FRAME_SRC=FBOTTOM";
    SCOPED_TRACE(target);
    // 405 and not 403: the request is refused for being a GET, although it comes from this site
    // and names every field.
    EXPECT_EQ(ann->Get(target).status, 405);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), events) << "nothing was stored";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE PAUSE IS NULL"), 1);
  EXPECT_EQ(ann->Get("/chat?QUERY=CHAT_SYNC&ID_ROOM=1").status, 200) << "the frames stay GET";
}

TEST_P(SiteSecurityTest, CookiesAreSecureBehindHttps) {
  struct Case {
    const char* config;
    const char* proto;
    bool secure;
  } cases[] = {
      {"", "", false},
      {"", "https", false},  // nobody is trusted to say so
      {"trusted_proxies = 10.0.0.0/8, 127.0.0.1\n", "https", true},
      {"trusted_proxies = 10.0.0.0/8, 127.0.0.1\n", "http", false},
      {"trusted_proxies = 10.0.0.0/8\n", "https", false},  // the peer is not one of them
      {"secure_cookies = true\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + c.proto);
    Start(c.config);
    auto browser = Browser();
    browser->SetHeader("X-Forwarded-Proto", c.proto);
    // Logout answers with a cookie too, and it must carry the same flag as the one from login.
    for (const char* target : {"/login", "/logout"}) {
      HttpReply reply = browser->Post(target, {{"UserName", "ann"}});
      // An ASSERT, because the next line reads the first element and must not run on an empty
      // list.
      ASSERT_EQ(reply.set_cookies.size(), 1u) << target;
      EXPECT_EQ(reply.set_cookies[0].find("; Secure") != std::string::npos, c.secure) << reply.set_cookies[0];
    }
  }
}

TEST_P(SiteSecurityTest, BehindATrustedProxyTheOriginHasTheVisitorsScheme) {
  Start("trusted_proxies = 127.0.0.1\n");
  // The proxy reports https in both rounds while the server itself is reached over http. The https
  // Origin is therefore this site and gets 303, and the http one is another and gets 403, the
  // reverse of what a server without a trusted proxy answers.
  for (const bool https : {true, false}) {
    auto browser = Browser();
    browser->SetHeader("X-Forwarded-Proto", "https");
    browser->SetHeader("Origin", (https ? "https://" : "http://") + Own());
    EXPECT_EQ(browser->Post("/login", {{"UserName", https ? "ann" : "bob"}}).status, https ? 303 : 403);
  }
}

TEST_P(SiteSecurityTest, TheAccessLogNamesTheVisitorATrustedProxyReports) {
  // Both rounds send the same forwarded address; only the trust in the peer differs, and with it
  // the address that is logged.
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    Start(std::string("access_log = true\n") + (trusted ? "trusted_proxies = 127.0.0.1\n" : ""));
    auto browser = Browser();
    browser->SetHeader("X-Forwarded-For", "203.0.113.9");
    EXPECT_EQ(browser->Get("/healthz").status, 200);
    // The line is written once the answer is sent.
    std::string log;
    // Polls for up to 200 times 10 ms, about two seconds, and stops at the first access line. If
    // none comes, the check below fails and prints the log.
    for (int i = 0; i < 200 && log.find("access ") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = server_->log();
    }
    // Without trust the header is ignored and the address of the connection is logged, so a
    // visitor cannot choose what the log says of him.
    const std::string expected = trusted ? "access 203.0.113.9 GET /healthz 200" : "access 127.0.0.1 GET /healthz 200";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteSecurityTest);

}  // namespace
}  // namespace corvalo
