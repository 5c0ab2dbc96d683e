// Guards /admin over real HTTP on both engines: no page without a password
// hash, the login and its refusals and lock-out (keyed on the visitor a
// trusted proxy names, taken with the check in one step, shared by every
// host), the site-wide ceiling on password checks, the bounded hashing, a
// logout that ends the session everywhere, the CSRF tokens, forms posted
// from another site, and the changes an operator makes (a room that the
// lobby then shows, a present visitor put out of a room).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "admin/password_hash.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "host/signed_token.h"
#include "support/http_client.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

constexpr const char* kPassword = "correct horse";

// The CSRF token of the first form of a page.
std::string CsrfOf(const std::string& html) {
  std::smatch match;
  if (!std::regex_search(html, match, std::regex("name=\"csrf\" value=\"([^\"]+)\""))) return {};
  return match[1];
}

class AdminPageTest : public testing::ServedTest {
 protected:
  void SetUp() override {
    testing::ServedTest::SetUp();
    Start("");
  }
  // Every address's lock-out ends: it is dated back rather than waited out.
  void EndLockOuts() {
    db::Connection connection;
    connection.Open(connect_string());
    const auto ended = automation::DateTime::FromSeconds(host::UnixNow() - 1);
    connection.Execute("UPDATE SITE_LOCKOUT SET DATE_UNTIL = ?", {automation::Variant(ended)});
  }
  // (Re)starts the server with `config` added to its [server] section.
  // Few iterations keep the test quick; the format is the one operators use.
  void Start(const std::string& config, int32_t iterations = 1000) { ServedTest::Start(Config(config, iterations)); }
  static std::string Config(const std::string& config, int32_t iterations = 1000) {
    return "admin_password_hash = " + admin::HashPassword(kPassword, iterations) + "\n" + config;
  }

  // A wrong password from each of `addresses` (an X-Forwarded-For each, ""
  // for none) at once, every browser with the token of its login form;
  // `during` runs meanwhile. The answers, counted by status.
  std::map<int, int> Guesses(const std::vector<std::string>& addresses, const std::function<void()>& during = {}) {
    std::vector<std::unique_ptr<HttpClient>> browsers;
    std::vector<std::string> tokens;
    for (const std::string& address : addresses) {
      browsers.push_back(std::make_unique<HttpClient>(server_->port()));
      browsers.back()->SetHeader("X-Forwarded-For", address);
      tokens.push_back(CsrfOf(browsers.back()->Get("/admin").body));
    }
    std::mutex mutex;
    std::map<int, int> answers;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < browsers.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        const int status =
            browsers[i]->Post("/admin", {{"action", "login"}, {"csrf", tokens[i]}, {"password", "guess"}}).status;
        std::lock_guard<std::mutex> lock(mutex);
        ++answers[status];
      });
    }
    go = true;
    if (during) during();
    for (std::thread& thread : threads) thread.join();
    return answers;
  }
  // The password checks the site counted this minute.
  int32_t ChecksCounted() { return Scalar("SELECT COALESCE(MAX(ATTEMPTS), 0) FROM SITE_ATTEMPT"); }

  // An operator's browser, logged in; `page` receives the admin page.
  std::unique_ptr<HttpClient> Operator(std::string* page) {
    auto client = std::make_unique<HttpClient>(server_->port());
    HttpReply login = client->Get("/admin");
    EXPECT_EQ(login.status, 200);
    HttpReply in = client->Post("/admin", {{"action", "login"}, {"csrf", CsrfOf(login.body)}, {"password", kPassword}});
    EXPECT_EQ(in.status, 303) << in.body;
    HttpReply admin = client->Get("/admin");
    EXPECT_EQ(admin.status, 200);
    *page = admin.body;
    return client;
  }
};

TEST_P(AdminPageTest, WrongPasswordsAreRefusedAndLockTheAddressOut) {
  HttpClient browser(server_->port());
  HttpReply login = browser.Get("/admin");
  ASSERT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("type=\"password\""), std::string::npos);
  EXPECT_EQ(login.body.find("id=\"rooms\""), std::string::npos) << "nothing before the login";
  const std::string csrf = CsrfOf(login.body);
  ASSERT_FALSE(csrf.empty());

  HttpReply wrong = browser.Post("/admin", {{"action", "login"}, {"csrf", csrf}, {"password", "guess"}});
  EXPECT_EQ(wrong.status, 403);
  EXPECT_NE(wrong.body.find("Wrong password."), std::string::npos);
  HttpReply locked = browser.Post("/admin", {{"action", "login"}, {"csrf", csrf}, {"password", kPassword}});
  EXPECT_EQ(locked.status, 429) << "even the right password waits after a failure";
  EXPECT_EQ(browser.Get("/admin").body.find("id=\"rooms\""), std::string::npos);

  EndLockOuts();
  HttpReply in = browser.Post("/admin", {{"action", "login"}, {"csrf", csrf}, {"password", kPassword}});
  EXPECT_EQ(in.status, 303);
  EXPECT_EQ(in.location, "/admin");
  EXPECT_NE(browser.Get("/admin").body.find("id=\"rooms\""), std::string::npos);
}

TEST_P(AdminPageTest, ChangesNeedTheirSessionsCsrfToken) {
  std::string page;
  auto op = Operator(&page);
  HttpReply missing = op->Post("/admin", {{"action", "room_add"}, {"title", "Garden"}});
  EXPECT_EQ(missing.status, 403);
  HttpReply forged = op->Post("/admin", {{"action", "room_add"}, {"csrf", "x.y"}, {"title", "Garden"}});
  EXPECT_EQ(forged.status, 403);

  // A token of another browser's admin page is worth nothing here.
  HttpClient other(server_->port());
  const std::string foreign = CsrfOf(other.Get("/admin").body);
  EXPECT_EQ(op->Post("/admin", {{"action", "room_add"}, {"csrf", foreign}, {"title", "Garden"}}).status, 403);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE TITLE = 'Garden'"), 0);

  // Logged out, the old token changes nothing either.
  const std::string csrf = CsrfOf(page);
  EXPECT_EQ(op->Post("/admin", {{"action", "logout"}, {"csrf", csrf}}).status, 303);
  EXPECT_EQ(op->Post("/admin", {{"action", "room_add"}, {"csrf", csrf}, {"title", "Garden"}}).status, 403);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE TITLE = 'Garden'"), 0);
}

TEST_P(AdminPageTest, AnAddedRoomShowsInTheLobbyAndErrorsShowOnThePage) {
  std::string page;
  auto op = Operator(&page);
  const std::string csrf = CsrfOf(page);
  HttpReply added = op->Post("/admin", {{"action", "room_add"}, {"csrf", csrf}, {"title", "Garden <b>"}});
  EXPECT_EQ(added.status, 303) << added.body;
  HttpClient visitor(server_->port());
  EXPECT_NE(visitor.Get("/").body.find(">Garden &lt;b&gt;</a>"), std::string::npos);

  HttpReply again = op->Post("/admin", {{"action", "room_add"}, {"csrf", csrf}, {"title", "Garden <b>"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("Error 1305: The title is allready used : Garden &lt;b&gt; (Error 1305) "),
            std::string::npos)
      << again.body;

  EXPECT_EQ(op->Post("/admin", {{"action", "room_rename"}, {"csrf", csrf}, {"id", "2"}, {"title", "Attic"}}).status,
            303);
  EXPECT_EQ(op->Post("/admin", {{"action", "user_add"}, {"csrf", csrf}, {"username", "zoe"}, {"email", "z@x"}}).status,
            303);
  HttpReply admin = op->Get("/admin");
  EXPECT_NE(admin.body.find(">Attic</a>"), std::string::npos);
  EXPECT_NE(admin.body.find("<td>zoe</td>"), std::string::npos);
  EXPECT_EQ(op->Post("/admin", {{"action", "room_remove"}, {"csrf", csrf}, {"id", "2"}}).status, 303);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM"), 1);
}

TEST_P(AdminPageTest, APresentVisitorIsListedAndPutOut) {
  auto visitor = testing::VisitorInRoom(server_->port(), "ann", 1, {{"FirstName", ""}, {"LastName", ""}});
  ASSERT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_ROOM = 1"), 1);

  std::string page;
  auto op = Operator(&page);
  HttpReply present = op->Get("/admin?room=1");
  EXPECT_EQ(present.status, 200);
  EXPECT_NE(present.body.find("<td>ann</td>"), std::string::npos) << present.body;
  EXPECT_TRUE(std::regex_search(present.body, std::regex("<td>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d</td>")))
      << "the last visit";
  const int32_t ann = Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'");
  HttpReply out = op->Post(
      "/admin",
      {{"action", "present_remove"}, {"csrf", CsrfOf(present.body)}, {"room", "1"}, {"user", std::to_string(ann)}});
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.location, "/admin?room=1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_ROOM = 1"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'ann'"), 1) << "still registered";
  EXPECT_NE(op->Get("/admin?room=1").body.find("Nobody is in this room."), std::string::npos);
}

TEST_P(AdminPageTest, AFormPostedFromAnotherSiteChangesNothing) {
  std::string page;
  auto op = Operator(&page);
  const std::string csrf = CsrfOf(page);
  op->SetHeader("Sec-Fetch-Site", "cross-site");
  HttpReply refused = op->Post("/admin", {{"action", "room_add"}, {"csrf", csrf}, {"title", "Garden"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("another site"), std::string::npos) << refused.body;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE TITLE = 'Garden'"), 0);
  op->SetHeader("Sec-Fetch-Site", "same-origin");
  EXPECT_EQ(op->Post("/admin", {{"action", "room_add"}, {"csrf", csrf}, {"title", "Garden"}}).status, 303);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE TITLE = 'Garden'"), 1);
}

TEST_P(AdminPageTest, TheLockOutKeysOnTheVisitorATrustedProxyNames) {
  // A failed login from `first`, then the right password from another
  // forwarded address: `locked` says whether that second visitor waits. The
  // lock-outs stay in the database across the restarts: each case fails
  // from an address of its own.
  struct Case {
    const char* config;
    const char* first;   // X-Forwarded-For of the visitor who fails
    const char* second;  // X-Forwarded-For of the second visitor
    bool locked;
  } cases[] = {
      {"trusted_proxies = 127.0.0.1/32\n", "203.0.113.1", "198.51.100.7", false},
      {"trusted_proxies = 127.0.0.1/32\n", "203.0.113.2", "203.0.113.2", true},
      {"trusted_proxies = 127.0.0.1/32\n", "203.0.113.3", "203.0.113.3, 127.0.0.1", true},  // a trusted hop is skipped
      {"trusted_proxies = 127.0.0.1/32\n", "203.0.113.4", "203.0.113.4, 198.51.100.7",
       false},                                    // the right-most untrusted
      {"", "203.0.113.5", "198.51.100.7", true},  // nobody trusted: everyone is the peer 127.0.0.1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + c.second);
    Start(c.config);
    HttpClient first(server_->port());
    first.SetHeader("X-Forwarded-For", c.first);
    const std::string first_csrf = CsrfOf(first.Get("/admin").body);
    EXPECT_EQ(first.Post("/admin", {{"action", "login"}, {"csrf", first_csrf}, {"password", "guess"}}).status, 403);
    HttpClient second(server_->port());
    second.SetHeader("X-Forwarded-For", c.second);
    const std::string csrf = CsrfOf(second.Get("/admin").body);
    EXPECT_EQ(second.Post("/admin", {{"action", "login"}, {"csrf", csrf}, {"password", kPassword}}).status,
              c.locked ? 429 : 303);
  }
}

TEST_P(AdminPageTest, GuessesAtOnceAreCheckedOnlyAsTheLimitsAllow) {
  std::vector<std::string> one_address(40, "");
  std::vector<std::string> many_addresses;
  for (int i = 1; i <= 40; ++i) many_addresses.push_back("198.51.100." + std::to_string(i));
  struct Case {
    const char* what;
    std::string config;
    const std::vector<std::string>& addresses;
    int most_checks;
  } cases[] = {
      // The first failure locks the address out before the others are checked.
      {"one address", "", one_address, 1},
      {"a site-wide ceiling", "trusted_proxies = 127.0.0.1\n[limits]\nadmin_logins_per_minute = 5\n", many_addresses,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec({"DELETE FROM SITE_ATTEMPT", "DELETE FROM SITE_LOCKOUT"});
    Start(c.config);
    std::map<int, int> answers = Guesses(c.addresses);
    const int checked = answers[403];
    EXPECT_GE(checked, 1);
    EXPECT_LE(checked, c.most_checks);
    EXPECT_EQ(checked + answers[429] + answers[503], 40) << "nothing else is answered";
    EXPECT_EQ(ChecksCounted(), checked) << "each check is counted, and only those";
  }
  // The ceiling holds for a visitor who did not guess, with the right password too.
  HttpClient late(server_->port());
  late.SetHeader("X-Forwarded-For", "192.0.2.77");
  HttpReply refused =
      late.Post("/admin", {{"action", "login"}, {"csrf", CsrfOf(late.Get("/admin").body)}, {"password", kPassword}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.body.find("Too many logins on this site this minute"), std::string::npos) << refused.body;
}

TEST_P(AdminPageTest, AFullHashingQueueAnswersAtOnceAndTheChatGoesOn) {
  // The password hash at its real cost, and no ceiling in the way.
  Start("trusted_proxies = 127.0.0.1\n[limits]\nadmin_logins_per_minute = 1000\n", admin::kPasswordIterations);
  std::vector<std::string> addresses;
  for (int i = 1; i <= 40; ++i) addresses.push_back("198.51.100." + std::to_string(i));
  HttpClient visitor(server_->port());
  int chat_pages = 0;
  std::map<int, int> answers = Guesses(addresses, [&] {
    for (int i = 0; i < 5; ++i) chat_pages += visitor.Get("/chat?QUERY=BORDER").status == 200 ? 1 : 0;
  });
  EXPECT_EQ(chat_pages, 5);
  EXPECT_EQ(answers[403] + answers[429], 40) << "a check, or busy at once";
  EXPECT_EQ(ChecksCounted(), answers[403]) << "a busy answer costs no check";
  // One hashing thread and eight waiting places: forty at once fill them.
  EXPECT_GE(answers[429], 1);
}

TEST_P(AdminPageTest, TheLockOutAndTheLogoutHoldOnEveryHost) {
  testing::ServerProcess other_host(connect_string(), Config(""));
  HttpClient guesser(server_->port());
  EXPECT_EQ(
      guesser.Post("/admin", {{"action", "login"}, {"csrf", CsrfOf(guesser.Get("/admin").body)}, {"password", "x"}})
          .status,
      403);
  HttpClient elsewhere(other_host.port());
  EXPECT_EQ(elsewhere
                .Post("/admin",
                      {{"action", "login"}, {"csrf", CsrfOf(elsewhere.Get("/admin").body)}, {"password", kPassword}})
                .status,
            429)
      << "the same address waits on the other host too";

  EndLockOuts();
  std::string page;
  auto op = Operator(&page);
  HttpClient copy(other_host.port());
  copy.SetCookie(op->cookie());
  HttpReply before = copy.Get("/admin");
  EXPECT_NE(before.body.find("id=\"rooms\""), std::string::npos) << "a copy of the cookie works elsewhere";
  EXPECT_EQ(op->Post("/admin", {{"action", "logout"}, {"csrf", CsrfOf(page)}}).status, 303);
  HttpReply after = copy.Get("/admin");
  EXPECT_EQ(after.body.find("id=\"rooms\""), std::string::npos) << "the logout ended it";
  EXPECT_NE(after.body.find("type=\"password\""), std::string::npos);
  EXPECT_EQ(copy.Post("/admin", {{"action", "room_add"}, {"csrf", CsrfOf(before.body)}, {"title", "Garden"}}).status,
            403);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE TITLE = 'Garden'"), 0);
}

CORVALO_INSTANTIATE_DATABASE_TEST(AdminPageTest);

TEST(AdminPageOffTest, NoHashNoPage) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("corvalo-admin-off-" + std::to_string(::getpid()) + ".db");
  {
    testing::ServerProcess server("sqlite3://db=" + file.string());
    HttpClient browser(server.port());
    EXPECT_EQ(browser.Get("/admin").status, 404);
    EXPECT_EQ(browser.Post("/admin", {{"action", "login"}, {"password", ""}}).status, 404);
    EXPECT_EQ(browser.Get("/healthz").status, 200);
  }
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ignored);
}

}  // namespace
}  // namespace corvalo
