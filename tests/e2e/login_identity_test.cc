// Guards, over real HTTP on both engines, that the lobby refuses an identity
// that would deceive other visitors: an e-mail that is more than one plain
// address (it lands in mail links), names that are not plain text, and a
// first and last name that another present visitor is already shown as; and
// that a name is one person's whatever its spelling: with `alice` present, a
// case, a blank or a look-alike letter more is refused, as is a blank name;
// and that a refused login gives the lobby back with what was typed in its
// fields, encoded for the page, so that the visitor corrects the one at fault.
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

constexpr const char* kBadEmail = "E-mail must be one plain address";
constexpr const char* kNotText = "holds something that is not text";

class LoginIdentityTest : public testing::ServedTest {
 protected:
  void SetUp() override {
    testing::ServedTest::SetUp();
    Start("[limits]\nlogins_per_minute = 0\n");
  }
};

TEST_P(LoginIdentityTest, WhatIsNotPlainIsRefusedWithItsReason) {
  struct Case {
    std::string user;
    std::string first;
    std::string last;
    std::string email;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"e1", "", "", "ann.lee+chat@example.org", nullptr},
      {"e2", "", "", "zoë@exämple.org", nullptr},
      {"e3", "", "", "a@b?cc=x", kBadEmail},
      {"e4", "", "", "a@b&body=x", kBadEmail},
      {"e5", "", "", "a@b,c@d", kBadEmail},
      {"e6", "", "", "a@b;c", kBadEmail},
      {"e7", "", "", "<a@b>", kBadEmail},
      {"e8", "", "", "\"a b\"@c", kBadEmail},
      {"e9", "", "", "a'@b", kBadEmail},
      {"e10", "", "", "a @b", kBadEmail},
      {"e11", "", "", "ab", kBadEmail},
      {"e12", "", "", "a@b@c", kBadEmail},
      {"e13", "", "", "@b", kBadEmail},
      {"e14", "", "", "a@", kBadEmail},
      {"e15", "", "", "a@b%3Fcc=x", kBadEmail},
      {"e16", "", "", "a@b\r\nBcc: c@d", kBadEmail},
      {"e17", "", "", std::string(250, 'x') + "@b.org", "E-mail is too long."},
      {"\x80\x80\x80", "", "", "", kNotText},  // continuation bytes alone
      {"n2", "\xC3", "", "", kNotText},        // a cut character
      {std::string("n3\0x", 4), "", "", "", kNotText},
      {"n4\x07", "", "", "", kNotText},
      {"n5", "", "\x1b[31mred", "", kNotText},
      {"n6", "", "", "", nullptr},
      {"\xE2\x80\xAEnna", "", "", "", kNotText},  // right-to-left override
      {"n7\xC2\x85", "", "", "", kNotText},       // a C1 control
      {std::string(255, 'n'), "", "", "", nullptr},
      {std::string(256, 'n'), "", "", "", "User name is too long."},
      {"n8", "Zoë", "Ødegård", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.email);
    HttpClient browser(server_->port());
    HttpReply reply = browser.Post(
        "/login", {{"UserName", c.user}, {"FirstName", c.first}, {"LastName", c.last}, {"Email", c.email}});
    if (c.refusal == nullptr) {
      EXPECT_EQ(reply.status, 303) << reply.body;
      EXPECT_TRUE(browser.has_session());
    } else {
      EXPECT_EQ(reply.status, 200);
      EXPECT_NE(reply.body.find(c.refusal), std::string::npos) << reply.body;
      EXPECT_FALSE(browser.has_session());
    }
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_SESSION"), 5) << "one session per accepted login";
}

TEST_P(LoginIdentityTest, ADisplayNameShownInARoomIsRefused) {
  HttpClient bob(server_->port());
  ASSERT_EQ(bob.Post("/login", {{"UserName", "bob"}, {"FirstName", "Ann"}, {"LastName", "Lee"}}).status, 303);
  ASSERT_EQ(bob.Get("/chat?room=1").status, 200);
  HttpClient carl(server_->port());
  ASSERT_EQ(carl.Post("/login", {{"UserName", "carl"}, {"FirstName", "Mary Ann"}, {"LastName", "de la Cruz"}}).status,
            303);
  ASSERT_EQ(carl.Get("/chat?room=1").status, 200);
  struct Case {
    const char* user;
    const char* first;
    const char* last;
    const char* shown_as;  // the name of the refusal, nullptr for none
  } cases[] = {
      {"annlee", "Ann", "Lee", "Ann Lee"},
      {"Ann Lee", "", "", "Ann Lee"},  // shown by the user name alone
      {"Ann Lee", "Ann", "Leigh", nullptr},
      {"ann", "Ann", "", nullptr},                               // one name alone shows the user name
      {"mac", "Mary Ann de", "la Cruz", "Mary Ann de la Cruz"},  // the same name, split at another space
      {"Mary Ann de la Cruz", "", "", "Mary Ann de la Cruz"},
      {"mac2", "Mary", "Ann de la Cruz", "Mary Ann de la Cruz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.first + " " + c.last);
    HttpClient visitor(server_->port());
    HttpReply reply = visitor.Post("/login", {{"UserName", c.user}, {"FirstName", c.first}, {"LastName", c.last}});
    const bool refused = c.shown_as != nullptr;
    EXPECT_EQ(reply.status, refused ? 200 : 303);
    EXPECT_EQ(visitor.has_session(), !refused);
    if (refused) {
      EXPECT_NE(reply.body.find("Someone in a room is already shown as " + std::string(c.shown_as) +
                                "; choose another first or last name."),
                std::string::npos)
          << reply.body;
    }
  }
}

TEST_P(LoginIdentityTest, AnotherSpellingOfAPresentNameIsRefused) {
  HttpClient alice(server_->port());
  ASSERT_EQ(alice.Post("/login", {{"UserName", "alice"}}).status, 303);
  ASSERT_EQ(alice.Get("/chat?room=1").status, 200);
  HttpClient ann(server_->port());
  ASSERT_EQ(ann.Post("/login", {{"UserName", "annlee"}, {"FirstName", "Ann"}, {"LastName", "Lee"}}).status, 303);
  ASSERT_EQ(ann.Get("/chat?room=1").status, 200);
  constexpr const char* kInUse = "This name is in use in a room; choose another one.";
  constexpr const char* kBlank = "User name is blank; give a name with letters or digits.";
  struct Case {
    const char* user;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"alice ", kInUse},
      {" alice", kInUse},
      {"ALICE", kInUse},
      {"\u0430lice", kInUse},  // a Cyrillic a
      {"\uFF41lice", kInUse},  // a fullwidth a
      {" ", kBlank},
      {"\u3000\u00A0", kBlank},
      {"ANN  LEE", "Someone in a room is already shown as ANN  LEE; choose another first or last name."},
      {"alicia", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.user + "]");
    HttpClient visitor(server_->port());
    HttpReply reply = visitor.Post("/login", {{"UserName", c.user}});
    EXPECT_EQ(reply.status, c.refusal == nullptr ? 303 : 200);
    EXPECT_EQ(visitor.has_session(), c.refusal == nullptr);
    if (c.refusal != nullptr) {
      EXPECT_NE(reply.body.find(c.refusal), std::string::npos) << reply.body;
    }
    visitor.Get("/chat?room=1");
  }
  // The room holds alice once, as she typed herself, beside the others.
  const std::string lobby = HttpClient(server_->port()).Get("/").body;
  EXPECT_NE(lobby.find("3 present: "), std::string::npos) << lobby;
  EXPECT_NE(lobby.find("alice"), std::string::npos);
  EXPECT_EQ(lobby.find("ALICE"), std::string::npos);
}

TEST_P(LoginIdentityTest, ARefusedLoginKeepsWhatWasTyped) {
  HttpClient ann(server_->port());
  ASSERT_EQ(ann.Post("/login", {{"UserName", "ann"}}).status, 303);
  ASSERT_EQ(ann.Get("/chat?room=1").status, 200);

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> typed;
    std::vector<std::string> fields;  // as the refused page must carry them
  } cases[] = {
      {"a name in use",
       {{"UserName", "ann"}, {"FirstName", "Zoë"}, {"LastName", "O'Hara \"<b>\""}, {"Email", "z@example.org"}},
       {"name=\"UserName\" maxlength=\"255\" value=\"ann\" required>",
        "name=\"FirstName\" maxlength=\"255\" value=\"Zoë\">",
        "name=\"LastName\" maxlength=\"255\" value=\"O&#39;Hara &quot;&lt;b&gt;&quot;\">",
        "name=\"Email\" maxlength=\"255\" value=\"z@example.org\">"}},
      {"an e-mail that is no address",
       {{"UserName", "bo"}, {"FirstName", ""}, {"LastName", "Lee"}, {"Email", "a@b?cc=x"}},
       {"name=\"UserName\" maxlength=\"255\" value=\"bo\" required>", "name=\"FirstName\" maxlength=\"255\">",
        "name=\"LastName\" maxlength=\"255\" value=\"Lee\">", "name=\"Email\" maxlength=\"255\" value=\"a@b?cc=x\">"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpClient visitor(server_->port());
    const HttpReply reply = visitor.Post("/login", c.typed);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("class=\"refusal\""), std::string::npos) << reply.body;
    for (const std::string& field : c.fields) EXPECT_NE(reply.body.find(field), std::string::npos) << field;
    EXPECT_FALSE(visitor.has_session());
  }
  // A lobby that refused nothing has empty fields.
  const HttpReply fresh = HttpClient(server_->port()).Get("/");
  EXPECT_EQ(fresh.body.find("value=\""), std::string::npos);
}

CORVALO_INSTANTIATE_DATABASE_TEST(LoginIdentityTest);

}  // namespace
}  // namespace corvalo
