// Guards the administration page when the database fails, over HTTP on both
// engines: the page shows the model's numbered error, the log gets the
// cause, and the engine's own message never reaches the page.
#include <gtest/gtest.h>

#include <regex>

#include "admin/password_hash.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

// Each test begins with an operator logged in to a running server, then breaks the database from
// outside that server with Exec and sends the next request as that operator. op_ holds the session
// and csrf_ the token that goes with it, so SetUp has to finish before a change can be posted. The
// outcome is then checked in the reply, in the server's log and, for the refused insert, in the
// table itself.
constexpr const char* kPassword = "correct horse";
// What the engine says when the trigger below refuses a row.
constexpr const char* kEngineText = "the engine refuses rooms today";

// Gives the first token on the page, or an empty string when there is none; a page without the
// form therefore shows up later, as a refused post.
std::string CsrfOf(const std::string& html) {
  std::smatch match;
  if (!std::regex_search(html, match, std::regex("name=\"csrf\" value=\"([^\"]+)\""))) return {};
  return match[1];
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class AdminFailureTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    server_ = std::make_unique<testing::ServerProcess>(
        connect_string(), "admin_password_hash = " + admin::HashPassword(kPassword, 1000) + "\n", true);
    op_ = std::make_unique<HttpClient>(server_->port());
    const std::string csrf = CsrfOf(op_->Get("/admin").body);
    ASSERT_EQ(op_->Post("/admin", {{"action", "login"}, {"csrf", csrf}, {"password", kPassword}}).status, 303);
    // The token is read again after the login, since changes need one from the admin page. A
    // failed ASSERT here ends SetUp, and the test body is then skipped.
    const HttpReply page = op_->Get("/admin");
    ASSERT_TRUE(Has(page.body, "id=\"rooms\""));
    csrf_ = CsrfOf(page.body);
  }
  void TearDown() override {
    // Reverse order of SetUp: the server must stop using the database before the base class takes
    // it down.
    op_.reset();
    server_.reset();
    testing::DatabaseTest::TearDown();
  }

  // Makes the engine refuse every new room with kEngineText.
  void RefuseNewRooms() {
    if (engine() == db::Engine::kSqlite) {
      Exec({std::string("CREATE TRIGGER NO_ROOMS BEFORE INSERT ON ROOM BEGIN SELECT RAISE(ABORT, '") + kEngineText +
            "'); END"});
    } else {
      // The function body is itself a quoted literal, so the quotes around kEngineText are
      // doubled. The text must hold no quote, and no % either, which RAISE would read as a
      // placeholder.
      Exec({std::string("CREATE FUNCTION no_rooms() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN RAISE EXCEPTION ''") +
                kEngineText + "''; END'",
            "CREATE TRIGGER no_rooms BEFORE INSERT ON ROOM FOR EACH ROW EXECUTE FUNCTION no_rooms()"});
    }
  }

  std::unique_ptr<testing::ServerProcess> server_;
  std::unique_ptr<HttpClient> op_;
  std::string csrf_;
};

TEST_P(AdminFailureTest, AnEnginesRefusalShowsTheModelsErrorAndLogsTheEnginesText) {
  RefuseNewRooms();
  const HttpReply added = op_->Post("/admin", {{"action", "room_add"}, {"csrf", csrf_}, {"title", "Garden"}});
  EXPECT_EQ(added.status, 503);
  EXPECT_TRUE(Has(added.body, "Error 1100: Invalid connection string :  (Error 1100) ")) << added.body;
  EXPECT_FALSE(Has(added.body, kEngineText)) << added.body;
  const std::string log = server_->log();
  EXPECT_TRUE(Has(log, "administration room_add: the database failed: ")) << log;
  EXPECT_TRUE(Has(log, kEngineText)) << log;
  // The room that was there before the post is still the only one.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM"), 1);

  // The page itself still works: the refusal changed nothing else.
  EXPECT_EQ(op_->Get("/admin").status, 200);
}

TEST_P(AdminFailureTest, AMissingTableShowsTheModelsNumberedError) {
  Exec({"ALTER TABLE ROOM RENAME TO ROOM_AWAY"});
  const HttpReply page = op_->Get("/admin");
  EXPECT_EQ(page.status, 503);
  EXPECT_TRUE(Has(page.body,
                  "Error 1105: Corvalo is not able to retrieve data from the database (for reading only) : "
                  "SELECT * FROM ROOM ORDER BY ID_ROOM (Error 1105) "))
      << page.body;
  // Wordings of both engines are tried on each; the new name is in both cases because PostgreSQL
  // folds unquoted names to lower case.
  for (const char* engine_words : {"no such table", "does not exist", "room_away", "ROOM_AWAY"}) {
    EXPECT_FALSE(Has(page.body, engine_words)) << page.body;
  }
  EXPECT_TRUE(Has(server_->log(), "administration: Corvalo Connection: Error 1105: ")) << server_->log();
}

CORVALO_INSTANTIATE_DATABASE_TEST(AdminFailureTest);

}  // namespace
}  // namespace corvalo
