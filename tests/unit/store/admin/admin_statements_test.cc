// Guards how the administration model's statements run: a change commits
// only when finished, and a read tells a query it cannot open (1105) from
// rows it cannot read (the caller's error).
#include "store/admin/admin_statements.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "automation/error.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::AutomationError;
using automation::kObjectErrorBase;

// Each test begins with the tables created and no rooms. The connection used for that is local to
// SetUp; the tests open their own through connect_string().
class AdminStatementsTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    db::Connection connection;
    connection.Open(connect_string());
    CreateSchema(connection);
  }
};

TEST_P(AdminStatementsTest, AChangeCommitsOnlyWhenFinished) {
  {
    AdminChange abandoned(connect_string(), "ROOM");
    // The insert must go through the change's own connection to belong to its transaction. The
    // braces around it matter too: the change has to be destroyed before the count is read.
    abandoned.connection().Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'Lobby')");
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM"), 0) << "left without Finish: rolled back";
  {
    AdminChange change(connect_string(), "ROOM");
    change.connection().Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'Garden')");
    change.Finish();
  }
  // One and not two: only Garden was committed, as Lobby went with the abandoned change.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM"), 1);
  EXPECT_TRUE(DeleteFirstAdminRow(connect_string(), "ROOM", "SELECT * FROM ROOM WHERE ID_ROOM = 2"));
  // The same call again finds no row, which is reported as false and not as an error.
  EXPECT_FALSE(DeleteFirstAdminRow(connect_string(), "ROOM", "SELECT * FROM ROOM WHERE ID_ROOM = 2"));
}

TEST_P(AdminStatementsTest, ReadFailuresKeepTheirOwnNumbers) {
  Exec({"INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'Lobby')"});
  // What the caller wants raised when a row cannot be read; the number arrives with
  // kObjectErrorBase added.
  const AdminFailure failure{1315, "Corvalo rooms", "Corvalo is not able to retrieve the rooms from the database"};
  try {
    ReadAdminRows(connect_string(), "SELECT * FROM ROOM", failure,
                  [](db::Recordset&) { throw std::runtime_error("a row that cannot be read"); });
    // Reached only if nothing was thrown. A runtime_error let through unchanged would miss the
    // catch below and fail the test as well.
    ADD_FAILURE() << "no error raised";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kObjectErrorBase + 1315);
    EXPECT_EQ(e.source(), "Corvalo rooms");
  }
  try {
    // The unknown column makes the query fail on opening, so the error must carry 1105 and the
    // statement's text instead of the caller's 1315.
    ReadAdminRows(connect_string(), "SELECT NOPE FROM ROOM", failure, [](db::Recordset&) {});
    ADD_FAILURE() << "no error raised";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kObjectErrorBase + 1105) << "a query that cannot be opened is not a row that cannot be read";
    EXPECT_NE(e.description().find("SELECT NOPE FROM ROOM"), std::string::npos);
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(AdminStatementsTest);

}  // namespace
}  // namespace corvalo::store
