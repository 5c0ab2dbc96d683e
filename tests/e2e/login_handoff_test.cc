// Guards signing in from the host site over real HTTP on both engines: a
// signed, unexpired /login/handoff link starts the session and sends the
// visitor to its local `next`; a forged, expired, altered or otherwise bad
// one answers 403 and logs why, never the key nor the signature; a link is
// used once, on whichever host sees it; and the
// trusted_user_header names the visitor only from a trusted proxy.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/signed_token.h"
#include "host/url_encode.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

// Builds sign-in links as a host site would and opens them against running servers. Target signs a
// Link's fields through Hmac, while the fixture writes the same kKey to a file named in the
// server's configuration, so both sides work from one key. Start must come before the first
// request, since it creates both the key file and the server. The tests then look at the status,
// the redirect, the client's session, the kept server log and the session and used-link tables.
constexpr const char* kKey = "the host site's shared handoff key";

// The defaults make a link that is accepted, so a test sets only the field it is about. The cases
// below use designated initializers, which need this to stay an aggregate.
struct Link {
  std::string user = "ann";
  std::string first = "Ann";
  std::string last = "";
  std::string email = "ann@example.org";
  // Seconds from the moment Target runs; a negative value gives a link that has already expired.
  int64_t expires_in = 60;
  std::string next = "/chat?room=1";
};

// Returns the HMAC-SHA256 as lower-case hex, 64 digits for the 32 bytes.
std::string Hmac(const std::string& key, const std::string& text) {
  unsigned char mac[32];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &size);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half comes first: a byte 0xA7 gives "a", then "7".
    hex += digits[mac[i] >> 4];
    hex += digits[mac[i] & 15];
  }
  return hex;
}

// The link's query, signed as the README tells host sites to, with `key`;
// `alter` changes the query after signing.
std::string Target(const Link& link, const std::string& key = kKey, const std::function<void(Link&)>& alter = nullptr) {
  const std::string expires = std::to_string(host::UnixNow() + link.expires_in);
  // The signature covers the plain values, before percent-encoding, in this fixed order with a
  // newline between fields and none at the end. An empty field keeps its line, as "last=" does by
  // default.
  const std::string sig = Hmac(key, "user=" + link.user + "\nfirst=" + link.first + "\nlast=" + link.last +
                                        "\nemail=" + link.email + "\nexpires=" + expires + "\nnext=" + link.next);
  Link sent = link;
  // Works on a copy once sig is computed, so the query carries changed fields under the signature
  // of the old ones. The expiry is outside its reach, because the text in expires is used for
  // both.
  if (alter) alter(sent);
  auto e = [](const std::string& text) { return host::PercentEncode(text); };
  return "/login/handoff?user=" + e(sent.user) + "&first=" + e(sent.first) + "&last=" + e(sent.last) +
         "&email=" + e(sent.email) + "&expires=" + expires + "&next=" + e(sent.next) + "&sig=" + sig;
}

class LoginHandoffTest : public testing::DatabaseTest {
 protected:
  void Start(const std::string& config) {
    // The process id keeps parallel test runs apart, and the counter keeps apart the calls within
    // one process.
    key_file_ = std::filesystem::temp_directory_path() /
                ("corvalo-handoff-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // The temporary stream closes at the end of this statement, so the key is on file before the
    // server starts. A good link is signed without the trailing newline, so it works only if the
    // server leaves that newline out of the key.
    std::ofstream(key_file_) << kKey << "\n";
    std::filesystem::permissions(key_file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The log is kept because tests search it for the reason of a refusal.
    server_ = std::make_unique<testing::ServerProcess>(
        connect_string(), "handoff_key_file = " + key_file_.string() + "\n" + config, /*keep_log=*/true);
  }
  void TearDown() override {
    // The server stops before its key file and its database go away.
    server_.reset();
    std::filesystem::remove(key_file_);
    testing::DatabaseTest::TearDown();
  }

  std::unique_ptr<testing::ServerProcess> server_;
  std::filesystem::path key_file_;
  // Shared by all tests of the process, so it goes on counting from one fixture object to the
  // next.
  static inline int counter_ = 0;
};

TEST_P(LoginHandoffTest, AGoodLinkSignsInAndGoesToNext) {
  Start("");
  HttpClient browser(server_->port());
  HttpReply reply = browser.Get(Target(Link{}));
  ASSERT_EQ(reply.status, 303) << reply.body;
  // The client reports the redirect instead of following it, so the target can be checked here and
  // fetched below.
  EXPECT_EQ(reply.location, "/chat?room=1");
  EXPECT_TRUE(browser.has_session());
  EXPECT_NE(browser.Get("/").body.find("You are <b>ann</b>."), std::string::npos);
  EXPECT_NE(browser.Get("/chat?room=1").body.find("document.REDIRECT_FRAME.submit()"), std::string::npos);

  Link home;
  home.user = "bob";
  // An empty next is valid and leads to the lobby; a new client keeps ann's session out of it.
  home.next = "";
  EXPECT_EQ(HttpClient(server_->port()).Get(Target(home)).location, "/");
}

TEST_P(LoginHandoffTest, ALinkSignsInOnceOnEveryHost) {
  Start("");
  // A second process with the same database and key. It can know of a link used on the first host
  // only through what they share.
  testing::ServerProcess other(connect_string(), "handoff_key_file = " + key_file_.string() + "\n", /*keep_log=*/true);
  const std::string target = Target(Link{});
  HttpClient first(server_->port());
  ASSERT_EQ(first.Get(target).status, 303);
  // The user leaves; the link, seen again on this host or another one, from
  // anyone, signs in no one.
  EXPECT_EQ(first.Post("/logout", {}).status, 303);
  std::string upper = target;
  // Upper-cases the hex digits alone: sig is the last parameter, and the 4 skips "sig=". The
  // changed spelling must count as the same link, not as a fresh one.
  for (size_t i = upper.find("sig=") + 4; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const struct {
    testing::ServerProcess* host;
    std::string target;
  } again[] = {{server_.get(), target}, {&other, target}, {&other, upper}};
  for (const auto& use : again) {
    HttpClient browser(use.host->port());
    HttpReply reply = browser.Get(use.target);
    EXPECT_EQ(reply.status, 403);
    EXPECT_FALSE(browser.has_session());
    EXPECT_NE(use.host->log().find("is refused: it was used before"), std::string::npos) << use.host->log();
  }
  // Logging out removed the only session and the refused attempts opened none; they added no
  // second record of use either.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_SESSION"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_HANDOFF_USE"), 1);
}

TEST_P(LoginHandoffTest, ABadLinkIsRefusedAndLoggedWithoutItsSecrets) {
  Start("");
  // In the cases from "expired" to "bad name" the signature is right, so another rule has to
  // refuse them: -5 lies in the past, and 7200 seconds is two hours, beyond the one-hour limit.
  // The last link is written by hand because Target always signs.
  const struct {
    const char* what;
    std::string target;
    const char* logged;
  } cases[] = {
      {"forged", Target(Link{}, "another key of the same length!!!"), "the signature does not match"},
      {"altered", Target(Link{}, kKey, [](Link& l) { l.user = "root"; }), "the signature does not match"},
      {"expired", Target(Link{.expires_in = -5}), "the link expired"},
      {"far ahead", Target(Link{.expires_in = 7200}), "more than an hour ahead"},
      {"foreign next", Target(Link{.next = "//evil.example/"}), "next is not a path of this site"},
      {"absolute next", Target(Link{.next = "https://evil.example/"}), "next is not a path of this site"},
      {"bad name", Target(Link{.user = ""}), "its fields are refused"},
      {"no sig", "/login/handoff?user=ann&expires=9999999999", "the signature is missing"},
  };
  for (const auto& c : cases) {
    HttpClient browser(server_->port());
    HttpReply reply = browser.Get(c.target);
    EXPECT_EQ(reply.status, 403) << c.what;
    // The visitor reads the same sentence whatever the cause; the reason goes to the log.
    EXPECT_NE(reply.body.find("<p>This sign-in link is not valid. <a href=\"/\">The lobby</a></p></body></html>\r\n"),
              std::string::npos)
        << c.what << ": " << reply.body;
    EXPECT_FALSE(browser.has_session()) << c.what;
    EXPECT_NE(server_->log().find(c.logged), std::string::npos) << c.what << "\n" << server_->log();
  }
  const std::string log = server_->log();
  EXPECT_EQ(log.find(kKey), std::string::npos);
  const std::string forged = cases[0].target;
  // The signature runs to the end of the link, so this searches the log for all its digits.
  EXPECT_EQ(log.find(forged.substr(forged.find("sig=") + 4)), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_SESSION"), 0);
}

TEST_P(LoginHandoffTest, TheUserHeaderCountsFromATrustedProxyOnly) {
  Start("trusted_user_header = X-Remote-User\ntrusted_proxies = 127.0.0.1\n");
  HttpClient proxied(server_->port());
  proxied.SetHeader("X-Remote-User", "cy");
  // The first request with a new name is answered by a redirect that signs the visitor in; the
  // next one shows the page.
  HttpReply in = proxied.Get("/");
  EXPECT_EQ(in.status, 303);
  EXPECT_NE(proxied.Get("/").body.find("You are <b>cy</b>."), std::string::npos);
  // The client still holds cy's session here, so the header has to replace it.
  proxied.SetHeader("X-Remote-User", "dee");
  EXPECT_EQ(proxied.Get("/").status, 303);
  EXPECT_NE(proxied.Get("/").body.find("You are <b>dee</b>."), std::string::npos) << "the proxy's name wins";

  Start("trusted_user_header = X-Remote-User\ntrusted_proxies = 10.0.0.0/8\n");
  HttpClient stranger(server_->port());
  stranger.SetHeader("X-Remote-User", "eve");
  HttpReply ignored = stranger.Get("/");
  EXPECT_EQ(ignored.status, 200);
  EXPECT_FALSE(stranger.has_session());
  EXPECT_NE(ignored.body.find("name=\"UserName\""), std::string::npos);
}

CORVALO_INSTANTIATE_DATABASE_TEST(LoginHandoffTest);

}  // namespace
}  // namespace corvalo
