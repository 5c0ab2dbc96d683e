// Guards what a running process sees when a table changes shape under it (a rolling upgrade on another host adds a
// column): kept statements and the table shapes of write-mode recordsets follow the table instead of failing.
#include <gtest/gtest.h>

#include <soci/soci.h>

#include "automation/ascii.h"

#include "db/connection.h"
#include "db/db_error.h"
#include "db/recordset.h"
#include "support/test_database.h"

namespace corvalo::db {
namespace {

using automation::Variant;

class SchemaChangeTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Exec({"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))", "INSERT INTO T (ID, NAME) VALUES (1, 'a')"});
    connection.Open(connect_string());
  }
  void TearDown() override {
    connection.Close();
    DatabaseTest::TearDown();
  }

  // Another host's upgrade: the statement runs on a session of its own,
  // unseen by this process's layer.
  void ChangeElsewhere(const std::string& sql) {
    Connection other;
    other.Open(connect_string());
    other.session() << sql;
  }

  std::vector<std::string> ColumnsOfSelectAll() {
    auto rows = connection.Query("SELECT * FROM T");
    std::vector<std::string> names;
    for (size_t i = 0; i < rows->FieldCount(); ++i) names.push_back(rows->FieldName(i));
    return names;
  }

  Connection connection;
};

TEST_P(SchemaChangeTest, AKeptSelectSeesAColumnAddedHereOrElsewhere) {
  const std::vector<std::string> before = ColumnsOfSelectAll();
  ASSERT_EQ(before.size(), 2u);
  struct Case {
    const char* how;
    const char* column;
    bool elsewhere;
  } cases[] = {{"through this layer", "EXTRA", false}, {"behind its back", "LATER", true}};
  size_t expected = before.size();
  for (const Case& c : cases) {
    const std::string sql = std::string("ALTER TABLE T ADD COLUMN ") + c.column + " INTEGER";
    if (c.elsewhere) {
      ChangeElsewhere(sql);
    } else {
      connection.Execute(sql);
    }
    const std::vector<std::string> after = ColumnsOfSelectAll();
    ASSERT_EQ(after.size(), ++expected) << c.how;
    EXPECT_TRUE(automation::EqualsIgnoringCase(after.back(), c.column)) << c.how << ": " << after.back();
  }
}

TEST_P(SchemaChangeTest, AWriteModeRecordsetReadsTheShapeAgain) {
  {
    Recordset rs;  // the shape of T is now known to the process
    rs.Open(connection, "SELECT * FROM T", CursorType::kKeyset, LockType::kOptimistic);
    ASSERT_FALSE(rs.Eof());
  }
  ChangeElsewhere("ALTER TABLE T ADD COLUMN EXTRA INTEGER");

  // A listed column the known shape lacks.
  Recordset listed;
  listed.Open(connection, "SELECT NAME, EXTRA FROM T WHERE ID = 1", CursorType::kKeyset, LockType::kOptimistic);
  listed.SetField("EXTRA", Variant(int32_t{5}));
  listed.Update();
  listed.Close();
  // A row added through "SELECT *" writes the new column too.
  Recordset all;
  all.Open(connection, "SELECT * FROM T", CursorType::kKeyset, LockType::kOptimistic);
  ASSERT_FALSE(all.Eof());
  all.AddNew();
  all.SetField("ID", Variant(int32_t{2}));
  all.SetField("EXTRA", Variant(int32_t{6}));
  all.Update();
  all.Close();
  auto rows = connection.Query("SELECT ID, EXTRA FROM T ORDER BY ID");
  std::vector<std::pair<Variant, Variant>> seen;
  for (; !rows->Eof(); rows->MoveNext()) seen.emplace_back(rows->Field("ID"), rows->Field("EXTRA"));
  const std::vector<std::pair<Variant, Variant>> expected = {{Variant(int32_t{1}), Variant(int32_t{5})},
                                                             {Variant(int32_t{2}), Variant(int32_t{6})}};
  EXPECT_EQ(seen, expected);

  // A column that exists nowhere still fails.
  Recordset missing;
  EXPECT_THROW(missing.Open(connection, "SELECT NOPE FROM T", CursorType::kKeyset, LockType::kOptimistic), DbError);
}

CORVALO_INSTANTIATE_DATABASE_TEST(SchemaChangeTest);

// SQLite prepares a stale statement again by itself; PostgreSQL refuses it.
class StaleStatementTest : public SchemaChangeTest {};

TEST_P(StaleStatementTest, AStaleStatementInsideATransactionFailsAsRetryable) {
  ColumnsOfSelectAll();
  ChangeElsewhere("ALTER TABLE T ADD COLUMN EXTRA INTEGER");
  {
    WriteTransaction transaction(connection, {"T"});
    try {
      ColumnsOfSelectAll();
      ADD_FAILURE() << "the stale statement ran inside the transaction";
    } catch (const DbError& error) {
      EXPECT_TRUE(error.retryable()) << error.description();
    }
  }
  // The writer's next attempt runs on a statement prepared afresh.
  WriteTransaction transaction(connection, {"T"});
  EXPECT_EQ(ColumnsOfSelectAll().size(), 3u);
  transaction.Commit();
}

INSTANTIATE_TEST_SUITE_P(Engines, StaleStatementTest, ::testing::Values(Engine::kPostgresql),
                         testing::EngineParamName());

}  // namespace
}  // namespace corvalo::db
