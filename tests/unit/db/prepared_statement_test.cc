// Guards the statements a session keeps: a statement run again on the same session is not prepared again, gives
// the same values as the first time, and two runs of one text at once do not disturb each other.
#include <gtest/gtest.h>

#include "automation/date_time.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db/statement_cache.h"
#include "support/test_database.h"

namespace corvalo::db {
namespace {

using automation::DateTime;
using automation::Variant;
using automation::VariantType;

class PreparedStatementTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Exec(
        {"CREATE TABLE V (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), WHEN_AT TIMESTAMP, N INTEGER,"
         " X DOUBLE PRECISION)",
         "INSERT INTO V (ID, NAME, WHEN_AT, N, X) VALUES (1, 'abc', '2024-02-29 13:05:09', NULL, 2.5)",
         "INSERT INTO V (ID, NAME, WHEN_AT, N, X) VALUES (2, NULL, NULL, 7, -1)"});
    connection.Open(connect_string());
  }
  void TearDown() override {
    connection.Close();
    DatabaseTest::TearDown();
  }

  std::vector<Variant> Row(std::string_view sql, const Params& params) {
    auto rows = connection.Query(sql, params);
    std::vector<Variant> values;
    if (rows->Eof()) return values;
    for (size_t i = 0; i < rows->FieldCount(); ++i) values.push_back(rows->Field(i));
    return values;
  }

  Connection connection;
};

TEST_P(PreparedStatementTest, RunAgainIsNotPreparedAgainAndReadsTheSameValues) {
  constexpr std::string_view kSql = "SELECT ID, NAME, WHEN_AT, N, X FROM V WHERE ID = ?";
  const std::vector<Variant> first = {Variant(int32_t{1}), Variant("abc"),
                                      Variant(*DateTime::FromCivil(2024, 2, 29, 13, 5, 9)), Variant::Null(),
                                      Variant(2.5)};
  const std::vector<Variant> second = {Variant(int32_t{2}), Variant::Null(), Variant::Null(), Variant(int32_t{7}),
                                       Variant(-1.0)};
  struct Case {
    int32_t id;
    const std::vector<Variant>* expected;
  } cases[] = {{1, &first}, {2, &second}, {1, &first}, {3, nullptr}, {2, &second}};
  Row(kSql, {Variant(int32_t{1})});  // prepared here
  const uint64_t prepared = StatementsPreparedOnThisThread();
  for (const Case& c : cases) {
    const std::vector<Variant> row = Row(kSql, {Variant(c.id)});
    if (c.expected == nullptr) {
      EXPECT_TRUE(row.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(row.size(), c.expected->size()) << c.id;
    for (size_t i = 0; i < row.size(); ++i) {
      EXPECT_EQ(row[i].type(), (*c.expected)[i].type()) << c.id << " column " << i;
      EXPECT_EQ(row[i], (*c.expected)[i]) << c.id << " column " << i;
    }
  }
  // Writes are kept too, and a session back from the pool keeps its statements.
  connection.Execute("UPDATE V SET N = ? WHERE ID = ?", {Variant(int32_t{8}), Variant(int32_t{2})});
  connection.Close();
  connection.Open(connect_string());
  const uint64_t with_update = StatementsPreparedOnThisThread();
  EXPECT_EQ(with_update, prepared + 1);
  EXPECT_EQ(connection.Execute("UPDATE V SET N = ? WHERE ID = ?", {Variant(int32_t{9}), Variant(int32_t{2})}), 1);
  EXPECT_EQ(Row(kSql, {Variant(int32_t{2})})[3], Variant(int32_t{9}));
  EXPECT_EQ(StatementsPreparedOnThisThread(), with_update);
}

TEST_P(PreparedStatementTest, OneTextRunInsideItsOwnLoopReadsBothRuns) {
  constexpr std::string_view kSql = "SELECT ID FROM V WHERE ID >= ? ORDER BY ID";
  auto outer = connection.Query(kSql, {Variant(int32_t{1})});
  std::vector<std::pair<int32_t, int32_t>> seen;
  for (; !outer->Eof(); outer->MoveNext()) {
    auto inner = connection.Query(kSql, {outer->Field("ID")});
    for (; !inner->Eof(); inner->MoveNext())
      seen.emplace_back(outer->Field("ID").ToInt32(), inner->Field("ID").ToInt32());
  }
  const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 1}, {1, 2}, {2, 2}};
  EXPECT_EQ(seen, expected);
  // And the kept statement still serves the text afterwards.
  const uint64_t prepared = StatementsPreparedOnThisThread();
  EXPECT_EQ(Row(kSql, {Variant(int32_t{2})})[0], Variant(int32_t{2}));
  EXPECT_EQ(StatementsPreparedOnThisThread(), prepared);
}

TEST_P(PreparedStatementTest, KeepsOnlyTheMostRecentlyUsed) {
  // One text per number: the oldest is prepared again once the session has
  // kept enough newer ones, the newest is not.
  auto text = [](size_t n) { return "SELECT ID FROM V WHERE ID = " + std::to_string(n); };
  for (size_t n = 0; n <= StatementCache::kCapacity; ++n) Row(text(n), {});
  uint64_t prepared = StatementsPreparedOnThisThread();
  Row(text(StatementCache::kCapacity), {});
  EXPECT_EQ(StatementsPreparedOnThisThread(), prepared);
  Row(text(0), {});
  EXPECT_EQ(StatementsPreparedOnThisThread(), prepared + 1);
}

CORVALO_INSTANTIATE_DATABASE_TEST(PreparedStatementTest);

}  // namespace
}  // namespace corvalo::db
