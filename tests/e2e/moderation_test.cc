// Guards moderation over real HTTP on both engines: an operator deletes a
// message, which leaves the room's lists; bans a name, whose present visitor
// is put out at its next heartbeat and can neither come back nor log in
// again until the ban is lifted or runs out; bans an address, which can no
// longer log in; and every such change needs the admin login and its CSRF
// token.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "admin/password_hash.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;
using Form = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kPassword = "correct horse";
constexpr const char* kNoName = "You are not authenticated : you have to register";
constexpr const char* kEntered = "document.REDIRECT_FRAME.submit()";

// Whether a heartbeat closes its window (to the lobby, as the site sets it).
bool Closes(const std::string& beat) {
  return beat.find("top.close()") != std::string::npos || beat.find("top.open(\"/\",'_self')") != std::string::npos;
}

std::string CsrfOf(const std::string& html) {
  std::smatch match;
  if (!std::regex_search(html, match, std::regex("name=\"csrf\" value=\"([^\"]+)\""))) return {};
  return match[1];
}

class ModerationTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    server_ = std::make_unique<testing::ServerProcess>(
        connect_string(), "admin_password_hash = " + admin::HashPassword(kPassword, 1000) + "\n");
    op_ = std::make_unique<HttpClient>(server_->port());
    HttpReply in =
        op_->Post("/admin", {{"action", "login"}, {"csrf", CsrfOf(op_->Get("/admin").body)}, {"password", kPassword}});
    ASSERT_EQ(in.status, 303) << in.body;
  }
  void TearDown() override {
    op_.reset();
    server_.reset();
    testing::DatabaseTest::TearDown();
  }

  // An admin form posted with the token of the page it would come from.
  HttpReply Admin(Form form, const std::string& from = "/admin") {
    form.emplace_back("csrf", CsrfOf(op_->Get(from).body));
    return op_->Post("/admin", form);
  }
  std::unique_ptr<HttpClient> Visitor(const std::string& name, int expected = 303) {
    auto client = std::make_unique<HttpClient>(server_->port());
    HttpReply reply = client->Post("/login", {{"UserName", name}});
    EXPECT_EQ(reply.status, expected) << reply.body;
    return client;
  }
  static HttpReply Sync(HttpClient& client) {
    return client.Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}});
  }
  static HttpReply List(HttpClient& client) {
    return client.Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}});
  }
  static void Say(HttpClient& client, const std::string& message) {
    client.Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                          {"ID_ROOM", "1"},
                          {"recipient", "-1"},
                          {"message", message},
                          {"FRAME_SRC", "FBOTTOM"}});
  }
  int32_t Present(const std::string& name) {
    return Scalar(
        "SELECT COUNT(*) FROM ROOM_CHATUSER, USERS WHERE ROOM_CHATUSER.ID_USER = USERS.ID_USER"
        " AND USERS.USERNAME = '" +
        name + "'");
  }

  std::unique_ptr<testing::ServerProcess> server_;
  std::unique_ptr<HttpClient> op_;
};

TEST_P(ModerationTest, ADeletedMessageLeavesTheListsAndItsRowAndLinkGo) {
  auto ann = Visitor("ann");
  auto bob = Visitor("bob");
  ASSERT_NE(ann->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  ASSERT_NE(bob->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  Say(*ann, "something rude");
  Say(*ann, "something kind");
  ASSERT_NE(List(*bob).body.find("something rude"), std::string::npos);
  const int32_t rude = Scalar("SELECT ID_CHAT FROM CHAT WHERE TEXT = 'something rude'");

  const std::string room_page = op_->Get("/admin?room=1").body;
  EXPECT_NE(room_page.find("something rude"), std::string::npos) << "the room's page offers it";
  EXPECT_EQ(Admin({{"action", "message_remove"}, {"room", "1"}, {"id", std::to_string(rude)}}, "/admin?room=1").status,
            303);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHAT = " + std::to_string(rude)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT WHERE ID_CHAT = " + std::to_string(rude)), 0);
  const std::string list = List(*bob).body;
  EXPECT_EQ(list.find("something rude"), std::string::npos);
  EXPECT_NE(list.find("something kind"), std::string::npos);

  // Another room's number does not reach it; a second delete finds nothing.
  const int32_t kind = Scalar("SELECT ID_CHAT FROM CHAT WHERE TEXT = 'something kind'");
  EXPECT_EQ(Admin({{"action", "message_remove"}, {"room", "2"}, {"id", std::to_string(kind)}}).status, 404);
  EXPECT_EQ(Admin({{"action", "message_remove"}, {"room", "1"}, {"id", std::to_string(rude)}}).status, 400);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHAT = " + std::to_string(kind)), 1);
}

TEST_P(ModerationTest, ABannedNameIsPutOutCannotReturnNorLogInUntilLifted) {
  auto ann = Visitor("ann");
  auto bob = Visitor("bob");
  ASSERT_NE(ann->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  ASSERT_NE(bob->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  ASSERT_FALSE(Closes(Sync(*ann).body));

  ASSERT_EQ(Admin({{"action", "ban_add"}, {"kind", "name"}, {"value", "ann"}, {"reason", "<rude>"}}).status, 303);
  const std::string page = op_->Get("/admin").body;
  EXPECT_NE(page.find("&lt;rude&gt;"), std::string::npos) << "the ban is listed, its reason encoded";
  EXPECT_NE(page.find("for good"), std::string::npos);

  // Her heartbeat puts her out of the room and closes her window once the
  // host's change signal carried the ban (the administration's changes are
  // not announced at their commit: a notification, or one poll of the
  // SQLite file); her session was held since her last heartbeat.
  std::string beat = Sync(*ann).body;
  for (int i = 0; !Closes(beat) && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    beat = Sync(*ann).body;
  }
  EXPECT_TRUE(Closes(beat)) << beat;
  EXPECT_EQ(Present("ann"), 0);
  EXPECT_EQ(Present("bob"), 1);
  EXPECT_FALSE(Closes(Sync(*bob).body));
  // She can neither enter again nor post, nor log in afresh.
  EXPECT_NE(ann->Get("/chat?room=1").body.find(kNoName), std::string::npos);
  Say(*ann, "still here");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE TEXT = 'still here'"), 0);
  EXPECT_EQ(Present("ann"), 0);
  HttpReply refused = HttpClient(server_->port()).Post("/login", {{"UserName", "ann"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(refused.body.find("You may not log in here: &lt;rude&gt;."), std::string::npos) << "and why";
  EXPECT_NE(ann->Get("/").body.find("You may not log in here: &lt;rude&gt;."), std::string::npos)
      << "her own lobby says so too";

  const int32_t ban = Scalar("SELECT ID_BAN FROM SITE_BAN");
  EXPECT_EQ(Admin({{"action", "ban_remove"}, {"id", std::to_string(ban)}}).status, 303);
  EXPECT_EQ(Admin({{"action", "ban_remove"}, {"id", std::to_string(ban)}}).status, 400);
  auto back = Visitor("ann");
  EXPECT_NE(back->Get("/chat?room=1").body.find(kEntered), std::string::npos);
}

TEST_P(ModerationTest, ANameBanRefusesEverySpellingOfTheName) {
  auto earlier = Visitor("Mallory");  // logged in before the ban
  ASSERT_NE(earlier->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  ASSERT_EQ(Admin({{"action", "ban_add"}, {"kind", "name"}, {"value", "mallory"}}).status, 303);
  for (const char* name : {"mallory", "Mallory", "MALLORY", "mallory ", "m\u0430llory"}) {
    SCOPED_TRACE(name);
    HttpReply refused = HttpClient(server_->port()).Post("/login", {{"UserName", name}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("You may not log in here."), std::string::npos);
  }
  Visitor("malloryx");
  // The visitor of another spelling is put out at its next heartbeat.
  std::string beat = Sync(*earlier).body;
  for (int i = 0; !Closes(beat) && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    beat = Sync(*earlier).body;
  }
  EXPECT_TRUE(Closes(beat)) << beat;
  EXPECT_EQ(Present("Mallory"), 0);
}

TEST_P(ModerationTest, ABanForADurationRunsOut) {
  ASSERT_EQ(Admin({{"action", "ban_add"}, {"kind", "name"}, {"value", "ann"}, {"duration", "2h"}}).status, 303);
  Visitor("ann", 403);
  EXPECT_NE(op_->Get("/admin").body.find(" UTC</td>"), std::string::npos);
  // Two hours later, as far as the ban knows.
  Exec({"UPDATE SITE_BAN SET DATE_UNTIL = DATE_CREATED"});
  Visitor("ann", 303);
  EXPECT_EQ(op_->Get("/admin").body.find("<td>ann</td>"), std::string::npos) << "a ban run out is not listed";

  for (const char* bad : {"2 hours", "0h", "-3d", "h", "9999999999d"}) {
    EXPECT_EQ(Admin({{"action", "ban_add"}, {"kind", "name"}, {"value", "bob"}, {"duration", bad}}).status, 400) << bad;
  }
  EXPECT_EQ(Admin({{"action", "ban_add"}, {"kind", "room"}, {"value", "bob"}}).status, 400);
  EXPECT_EQ(Admin({{"action", "ban_add"}, {"kind", "name"}, {"value", " "}}).status, 400);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN WHERE BAN_VALUE <> 'ann'"), 0);
}

TEST_P(ModerationTest, ABannedAddressEndsItsSessionsAtOnceAndCannotLogInUnderAnyName) {
  auto early = Visitor("cat");
  ASSERT_NE(early->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  ASSERT_EQ(Present("cat"), 1);
  ASSERT_EQ(Admin({{"action", "ban_add"},
                   {"kind", "address"},
                   {"value", "127.0.0.0/8"},
                   {"duration", "2h"},
                   {"reason", "flood"}})
                .status,
            303);
  // Out of the room at once, and the cookie it holds changes nothing.
  EXPECT_EQ(Present("cat"), 0);
  Say(*early, "still here");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE TEXT = 'still here'"), 0);
  EXPECT_NE(early->Get("/chat?room=1").body.find(kNoName), std::string::npos);
  EXPECT_EQ(Present("cat"), 0);
  const std::string until = std::regex_replace(
      op_->Get("/admin").body, std::regex("[\\s\\S]*<td>127\\.0\\.0\\.0/8</td><td>([^<]+)</td>[\\s\\S]*"), "$1");
  ASSERT_NE(until.find(" UTC"), std::string::npos) << "the ban is listed with its end";
  EXPECT_NE(early->Get("/").body.find("You may not log in here until " + until + ": flood."), std::string::npos);
  Visitor("dan", 403);
  Visitor("eve", 403);
}

TEST_P(ModerationTest, AnAddressBanIsParsedAndNotAddedTwice) {
  struct Case {
    const char* value;
    int status;
    const char* said;  // on the admin page after it
  } cases[] = {
      {"::ffff:127.0.0.23", 303, "<td>127.0.0.23</td>"},
      {"127.0.0.24 ", 303, "<td>127.0.0.24</td>"},
      {"127.0.0.23", 400, "Ban 1 already keeps out 127.0.0.23"},
      {"127.0.0.300", 400, "is not an IPv4 or IPv6 address"},
      {"127.0.0.1/8", 400, "the network is 127.0.0.0/8"},
      {"2001:db8::/129", 400, "a whole number from 0 to 128"},
  };
  for (const Case& c : cases) {
    HttpReply reply = Admin({{"action", "ban_add"}, {"kind", "address"}, {"value", c.value}});
    EXPECT_EQ(reply.status, c.status) << c.value;
    EXPECT_NE((c.status == 303 ? op_->Get("/admin").body : reply.body).find(c.said), std::string::npos)
        << c.value << "\n"
        << reply.body;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN"), 2);
  Visitor("fay", 303);  // 127.0.0.1 is not among them
}

TEST_P(ModerationTest, ChangesNeedTheLoginAndItsToken) {
  EXPECT_EQ(op_->Post("/admin", {{"action", "ban_add"}, {"csrf", "x.y"}, {"kind", "name"}, {"value", "ann"}}).status,
            403);
  HttpClient stranger(server_->port());
  const std::string csrf = CsrfOf(stranger.Get("/admin").body);
  EXPECT_EQ(stranger.Post("/admin", {{"action", "ban_add"}, {"csrf", csrf}, {"kind", "name"}, {"value", "ann"}}).status,
            403);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_BAN"), 0);
}

CORVALO_INSTANTIATE_DATABASE_TEST(ModerationTest);

}  // namespace
}  // namespace corvalo
