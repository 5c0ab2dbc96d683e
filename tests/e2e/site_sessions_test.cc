// Guards, over real HTTP on both engines, that the session and not a name is
// the visitor: a name present in a room answers only to the session that
// entered with it, a logout ends the session on every host sharing the
// database and takes the visitor out of every room as a quit does, the next
// change after a logout or a ban on another host is refused however fresh
// that host's memory of the session, and the session cookie carries a signed
// session id and nothing the visitor typed.
#include <gtest/gtest.h>

#include "db/connection.h"
#include "host/base64url.h"
#include "host/signed_token.h"
#include "store/site/site_bans.h"
#include "store/site/site_sessions.h"
#include "support/http_client.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;
using Form = std::vector<std::pair<std::string, std::string>>;

// What the chat answers a visitor without a session that opens a room.
constexpr const char* kNoName = "You are not authenticated : you have to register";
constexpr const char* kEntered = "document.REDIRECT_FRAME.submit()";

class SiteSessionsTest : public testing::ServedTest {
 protected:
  void SetUp() override {
    testing::ServedTest::SetUp();
    Start();
  }
  std::unique_ptr<HttpClient> LoggedIn(const std::string& name, const Form& more = {}, uint16_t port = 0) {
    return testing::LoggedInVisitor(port != 0 ? port : server_->port(), name, more);
  }
  static HttpReply Say(HttpClient& client, const std::string& message, const std::string& recipient = "-1") {
    return client.Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                 {"ID_ROOM", "1"},
                                 {"recipient", recipient},
                                 {"message", message},
                                 {"FRAME_SRC", "FBOTTOM"}});
  }
  static HttpReply List(HttpClient& client) {
    return client.Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}});
  }
  int32_t Stored(const std::string& text) {
    return Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT IN (3, 4) AND TEXT = '" + text + "'");
  }
  int32_t AnnPresent() {
    return Scalar(
        "SELECT COUNT(*) FROM ROOM_CHATUSER, USERS WHERE ROOM_CHATUSER.ID_USER = USERS.ID_USER"
        " AND USERS.USERNAME = 'ann' AND ROOM_CHATUSER.PAUSE IS NULL");
  }
};

TEST_P(SiteSessionsTest, APresentNameAnswersOnlyToTheSessionThatEnteredWithIt) {
  // Both log in while the name is free; the second enters first.
  auto early = LoggedIn("ann");
  auto entered = LoggedIn("ann");
  auto bob = LoggedIn("bob");
  ASSERT_NE(entered->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  ASSERT_NE(bob->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  const std::string ann = std::to_string(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'"));
  Say(*bob, "for ann only", ann);
  ASSERT_EQ(Stored("for ann only"), 1);

  // The earlier session is a visitor without a name in every request.
  Say(*early, "posted by the early session");
  EXPECT_EQ(Stored("posted by the early session"), 0);
  EXPECT_EQ(List(*early).body.find("for ann only"), std::string::npos) << "ann's private message stays ann's";
  EXPECT_NE(List(*entered).body.find("for ann only"), std::string::npos);
  early->Post("/chat", {{"QUERY", "CHAT_USER_DISCONNECT"}, {"ID_ROOM", "1"}, {"FRAME_SRC", "FHEADER"}});
  early->Post("/chat", {{"QUERY", "CHAT_QUIT"}, {"ID_ROOM", "1"}, {"ID_USER", ann}, {"FRAME_SRC", "FHEADER"}});
  EXPECT_EQ(AnnPresent(), 1) << "ann neither paused nor left";
  EXPECT_NE(early->Get("/chat?room=1").body.find(kNoName), std::string::npos);

  // Another login under the name is refused; the holder's own login is not,
  // and the new session keeps the name.
  HttpClient third(server_->port());
  EXPECT_NE(third.Post("/login", {{"UserName", "ann"}}).body.find("This name is in use in a room"), std::string::npos);
  EXPECT_FALSE(third.has_session());
  EXPECT_EQ(entered->Post("/login", {{"UserName", "ann"}}).status, 303);
  Say(*entered, "still ann");
  EXPECT_EQ(Stored("still ann"), 1);
}

TEST_P(SiteSessionsTest, TheNameIsFreeAgainOnceItIsPresentNowhere) {
  auto early = LoggedIn("ann");
  auto entered = LoggedIn("ann");
  ASSERT_NE(entered->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  const std::string ann = std::to_string(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'"));
  entered->Post("/chat", {{"QUERY", "CHAT_QUIT"}, {"ID_ROOM", "1"}, {"ID_USER", ann}, {"FRAME_SRC", "FHEADER"}});
  ASSERT_EQ(AnnPresent(), 0);
  // A fresh claim holds for a moment even before its presence is written.
  EXPECT_NE(early->Get("/chat?room=1").body.find(kNoName), std::string::npos);
  // The claim's moment passes: its hold is dated back rather than waited out.
  {
    db::Connection connection;
    connection.Open(connect_string());
    const auto taken = automation::DateTime::FromSeconds(host::UnixNow() - store::kClaimSeconds - 1);
    connection.Execute("UPDATE SITE_NAME_HOLDER SET DATE_TAKEN = ?", {automation::Variant(taken)});
  }
  EXPECT_NE(early->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  Say(*early, "the name passed on");
  EXPECT_EQ(Stored("the name passed on"), 1);
  Say(*entered, "from the earlier holder");
  EXPECT_EQ(Stored("from the earlier holder"), 0);
}

TEST_P(SiteSessionsTest, ALogoutEndsTheSessionOnEveryHost) {
  testing::ServerProcess other_host(connect_string());
  auto ann = LoggedIn("ann");
  ASSERT_NE(ann->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  // A copy of the cookie works on the other host, as the cookie itself does.
  HttpClient copy(other_host.port());
  copy.SetCookie(ann->cookie());
  EXPECT_NE(copy.Get("/").body.find("You are <b>ann</b>."), std::string::npos);
  Say(copy, "from the copy, before");
  EXPECT_EQ(Stored("from the copy, before"), 1);

  EXPECT_EQ(ann->Post("/logout", {}).status, 303);
  EXPECT_FALSE(ann->has_session());
  HttpReply lobby = copy.Get("/");
  EXPECT_EQ(lobby.body.find("You are <b>ann</b>."), std::string::npos);
  EXPECT_NE(lobby.body.find("action=\"/login\""), std::string::npos);
  Say(copy, "from the copy, after");
  EXPECT_EQ(Stored("from the copy, after"), 0);
  EXPECT_NE(copy.Get("/chat?room=1").body.find(kNoName), std::string::npos);
  EXPECT_EQ(AnnPresent(), 0) << "the logout took ann out of the room";
}

TEST_P(SiteSessionsTest, ALogoutLeavesEveryRoomAsAQuitAndFreesTheName) {
  Exec({"INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'Garden')"});
  auto ann = LoggedIn("ann", {{"FirstName", "Ann"}, {"LastName", "Lee"}});
  auto bob = LoggedIn("bob");
  for (const char* room : {"/chat?room=1", "/chat?room=2"}) {
    ASSERT_NE(ann->Get(room).body.find(kEntered), std::string::npos) << room;
  }
  ASSERT_NE(bob->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  const int32_t users_before = Scalar("SELECT COUNT(*) FROM USERS");

  ASSERT_EQ(ann->Post("/logout", {}).status, 303);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER, USERS WHERE ROOM_CHATUSER.ID_USER = USERS.ID_USER"
                   " AND USERS.USERNAME = 'ann'"),
            0);
  // The event a quit stores, once in each room; bob's presence stays.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT, ROOM_CHAT WHERE CHAT.ID_CHAT = ROOM_CHAT.ID_CHAT"
                   " AND CHAT.ID_CHATEVENT = 2 AND CHAT.TEXT = 'Ann Lee left the room.'"),
            2);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), users_before - 1) << "as a quit, the registration goes";

  // The name is free at once, for anyone.
  auto next = LoggedIn("ann");
  EXPECT_NE(next->Get("/chat?room=1").body.find(kEntered), std::string::npos);
  Say(*next, "ann again");
  EXPECT_EQ(Stored("ann again"), 1);
  // A logout of a visitor in no room, or without a session, is no failure.
  auto idle = LoggedIn("carl");
  EXPECT_EQ(idle->Post("/logout", {}).status, 303);
  EXPECT_EQ(HttpClient(server_->port()).Post("/logout", {}).status, 303);
}

// What ends a session on one host while another host holds it in memory.
enum class Ending { kLogout, kNameBan };

TEST_P(SiteSessionsTest, TheNextChangeAfterALogoutOrABanElsewhereIsRefusedEveryTime) {
  testing::ServerProcess other_host(connect_string());
  constexpr int kRounds = 5;
  for (Ending ending : {Ending::kLogout, Ending::kNameBan}) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string name = (ending == Ending::kLogout ? "out" : "banned") + std::to_string(round);
      auto here = LoggedIn(name);
      ASSERT_NE(here->Get("/chat?room=1").body.find(kEntered), std::string::npos);
      HttpClient there(other_host.port());
      there.SetCookie(here->cookie());
      // The other host reads the session and holds it.
      ASSERT_EQ(List(there).status, 200);
      Say(there, name + " before");
      ASSERT_EQ(Stored(name + " before"), 1);

      if (ending == Ending::kLogout) {
        ASSERT_EQ(here->Post("/logout", {}).status, 303);
      } else {
        store::Ban ban;
        ban.value = name;
        ASSERT_TRUE(store::AddBan(connect_string(), ban, [] {
                      return automation::DateTime::FromSeconds(host::UnixNow());
                    }).added);
      }
      Say(there, name + " after");
      there.Post("/chat", {{"QUERY", "CHAT_USER_DISCONNECT"}, {"ID_ROOM", "1"}, {"FRAME_SRC", "FHEADER"}});
      EXPECT_EQ(Stored(name + " after"), 0) << name;
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 6 AND TEXT LIKE '" + name + " %'"), 0)
          << name << " took no break";
    }
  }
}

TEST_P(SiteSessionsTest, TheCookieCarriesASignedSessionIdOnly) {
  HttpClient browser(server_->port());
  HttpReply reply = browser.Post(
      "/login",
      {{"UserName", "Zephyrine"}, {"FirstName", "Zephyr"}, {"LastName", "Ine"}, {"Email", "zephyrine@example.org"}});
  ASSERT_EQ(reply.status, 303);
  ASSERT_EQ(reply.set_cookies.size(), 1u);
  const std::string& set_cookie = reply.set_cookies[0];
  const size_t equals = set_cookie.find('=');
  const std::string value = set_cookie.substr(equals + 1, set_cookie.find(';') - equals - 1);
  const std::string payload = value.substr(0, value.find('.'));
  std::optional<std::string> decoded = host::Base64UrlDecode(payload);
  ASSERT_TRUE(decoded) << value;
  for (const char* typed : {"Zephyr", "Ine", "example.org"}) {
    EXPECT_EQ(decoded->find(typed), std::string::npos) << typed << " is in the cookie";
  }
  // The secret ServerProcess gives the server.
  std::optional<host::TokenFields> fields =
      host::TokenSigner("test-secret-0123456789abcdef", "session").Verify(value, host::UnixNow());
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 1u);
  EXPECT_EQ(fields->front().size(), 22u) << "16 random bytes";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_SESSION WHERE ID_SESSION = '" + fields->front() +
                   "' AND EMAIL = 'zephyrine@example.org' AND USERNAME = 'Zephyrine'"),
            1)
      << "the details are in the session record";
  EXPECT_NE(browser.Get("/").body.find("You are <b>Zephyrine</b>."), std::string::npos);
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteSessionsTest);

}  // namespace
}  // namespace corvalo
