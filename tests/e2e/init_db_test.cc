// Guards `corvalo init-db` as an operator runs it: both engines, a second
// run, a foreign table, a wrong connection string, usage errors.
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "db/recordset.h"
#include "support/run_command.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::CommandResult;
using testing::RunCorvalo;
using testing::ShellQuoted;

// Runs the command through RunCorvalo and judges it by exit status and output: 0 for success, 1
// when the database cannot be used, 2 for a bad command line. The parameterised tests work on the
// fixture's database, while the usage test needs none.
class InitDbTest : public testing::DatabaseTest {};

TEST_P(InitDbTest, LaysOutTheTablesAndRunsAgain) {
  // The second round meets the tables that the first one left, so it fails if init-db refuses its
  // own layout.
  for (int round = 0; round < 2; ++round) {
    CommandResult run = RunCorvalo("init-db --db " + ShellQuoted(connect_string()));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("ROOM USERS ROOM_CHATUSER CHAT ROOM_CHAT"), std::string::npos) << run.output;
  }
  db::Connection connection;
  connection.Open(connect_string());
  for (const char* table : {"ROOM", "USERS", "ROOM_CHATUSER", "CHAT", "ROOM_CHAT"}) {
    // The count needs the table to exist, and 0 shows that neither round put a row in it.
    EXPECT_EQ(connection.Query(std::string("SELECT COUNT(*) FROM ") + table)->Field(size_t{0}).ToInt32(), 0);
  }
}

TEST_P(InitDbTest, RefusesAForeignTable) {
  // Made before the run, with the right name but a single column.
  Exec({"CREATE TABLE CHAT (ID INTEGER)"});
  CommandResult run = RunCorvalo("init-db --db " + ShellQuoted(connect_string()));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("table CHAT exists with other columns"), std::string::npos) << run.output;
}

CORVALO_INSTANTIATE_DATABASE_TEST(InitDbTest);

TEST(InitDbUsageTest, ErrorsAndUsage) {
  // Nothing is expected to listen on port 1, so the refusal needs no server; the password is a
  // marker that the output is searched for.
  CommandResult wrong = RunCorvalo("init-db --db 'postgresql://host=127.0.0.1 port=1 dbname=x password=hunter2'");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("error 1100: Invalid connection string : connection refused (Error 1100) "),
            std::string::npos)
      << wrong.output;
  EXPECT_EQ(wrong.output.find("hunter2"), std::string::npos) << "the connection string stays secret";
  // An unknown option, a stray argument, an unknown command and no command at all share status 2.
  EXPECT_EQ(RunCorvalo("init-db --nope x").status, 2);
  EXPECT_EQ(RunCorvalo("init-db extra").status, 2);
  EXPECT_EQ(RunCorvalo("frobnicate").status, 2);
  EXPECT_EQ(RunCorvalo("").status, 2);
  CommandResult help = RunCorvalo("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("init-db"), std::string::npos);
}

}  // namespace
}  // namespace corvalo
