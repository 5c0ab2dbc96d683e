// Guards the site's own tables on both engines: `init-db` lays them out
// with the chat's, and `serve` on a database that has only the chat's adds
// them, its rows and rooms as they were.
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/run_command.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

constexpr const char* kSiteTables[] = {"SITE_SESSION", "SITE_NAME_HOLDER", "SITE_ATTEMPT", "SITE_LOCKOUT",
                                       "SITE_BAN",     "SITE_HANDOFF_USE", "SITE_POST",    "SITE_POSTER"};

class SiteTablesTest : public testing::DatabaseTest {};

TEST_P(SiteTablesTest, AnExistingDatabaseGainsThemAndKeepsItsRows) {
  testing::CommandResult init = testing::RunCorvalo("init-db --db " + testing::ShellQuoted(connect_string()));
  ASSERT_EQ(init.status, 0) << init.output;
  EXPECT_NE(init.output.find("SITE_SESSION SITE_NAME_HOLDER SITE_ATTEMPT SITE_LOCKOUT SITE_BAN SITE_HANDOFF_USE "
                             "SITE_POST SITE_POSTER are in place"),
            std::string::npos)
      << init.output;
  // A database of the chat's tables only, with rows of its own.
  for (const char* table : kSiteTables) Exec({std::string("DROP TABLE ") + table});
  Exec({"INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (7, 'Garden')",
        "INSERT INTO USERS (ID_USER, USERNAME, EMAIL) VALUES (3, 'zoe', 'z@example.org')"});

  {
    testing::ServerProcess server(connect_string());
    auto browser = testing::LoggedInVisitor(server.port(), "ann");
    EXPECT_NE(browser->Get("/").body.find("openRoom(7)"), std::string::npos);
  }
  for (const char* table : kSiteTables) {
    EXPECT_NO_THROW(Scalar(std::string("SELECT COUNT(*) FROM ") + table)) << table << " exists again";
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_SESSION"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM"), 1) << "no first room is added to a database that has rooms";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE ID_USER = 3 AND EMAIL = 'z@example.org'"), 1);
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteTablesTest);

}  // namespace
}  // namespace corvalo
