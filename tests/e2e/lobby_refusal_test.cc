// Guards, over real HTTP on both engines, that a refused login gives the
// lobby back with what the visitor typed in its fields, encoded for the
// page, so that it corrects the one field at fault.
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

class LobbyRefusalTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    server_ = std::make_unique<testing::ServerProcess>(connect_string(), "[limits]\nlogins_per_minute = 0\n");
  }
  void TearDown() override {
    server_.reset();
    testing::DatabaseTest::TearDown();
  }
  std::unique_ptr<testing::ServerProcess> server_;
};

TEST_P(LobbyRefusalTest, ARefusedLoginKeepsWhatWasTyped) {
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

CORVALO_INSTANTIATE_DATABASE_TEST(LobbyRefusalTest);

}  // namespace
}  // namespace corvalo
