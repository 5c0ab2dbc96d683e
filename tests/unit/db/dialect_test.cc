// Guards the dialect rewrites: "?" placeholders, DELETE * FROM, and which sources a write-mode recordset accepts.
#include "db/dialect.h"

#include <gtest/gtest.h>

namespace corvalo::db {
namespace {

// One statement in the dialect, the text expected after translation, and the number of
// placeholders that should have been replaced.
struct TranslateCase {
  const char* sql;
  const char* expected;
  size_t parameters;
};

class TranslateTest : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateTest, RewritesOutsideQuotedText) {
  const TranslateCase& c = GetParam();
  TranslatedStatement out = TranslateStatement(c.sql, Engine::kSqlite);
  EXPECT_EQ(out.sql, c.expected);
  EXPECT_EQ(out.parameters, c.parameters);
}

// Placeholders are numbered from 1 in order of appearance. A doubled quote does not end the quoted
// text, and comments are skipped like quotes. The star goes together with the blanks after it
// while other spacing stays. FROMAGE shows that FROM must be a whole word.
INSTANTIATE_TEST_SUITE_P(
    Cases, TranslateTest,
    ::testing::Values(
        TranslateCase{"SELECT * FROM T WHERE A = ? AND B = ?", "SELECT * FROM T WHERE A = :p1 AND B = :p2", 2},
        TranslateCase{"SELECT '?', \"a?\" FROM T WHERE X = ?", "SELECT '?', \"a?\" FROM T WHERE X = :p1", 1},
        TranslateCase{"SELECT 'it''s ?' WHERE A = ?", "SELECT 'it''s ?' WHERE A = :p1", 1},
        TranslateCase{"SELECT 1 -- why?\nWHERE A = ? /* ? */", "SELECT 1 -- why?\nWHERE A = :p1 /* ? */", 1},
        TranslateCase{"DELETE * FROM CHAT WHERE ID_CHAT < ?", "DELETE FROM CHAT WHERE ID_CHAT < :p1", 1},
        TranslateCase{"  delete   *   from ROOM", "  delete   from ROOM", 0},
        TranslateCase{"DELETE FROM ROOM", "DELETE FROM ROOM", 0},
        TranslateCase{"DELETE * FROMAGE", "DELETE * FROMAGE", 0},
        TranslateCase{"SELECT 'DELETE * FROM T'", "SELECT 'DELETE * FROM T'", 0}));

// The table, all_columns and columns fields are compared only when single_table is true; rejected
// sources leave them blank.
struct SourceCase {
  const char* sql;
  bool single_table;
  const char* table;
  bool all_columns;
  std::vector<std::string> columns;
};

class SingleTableTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SingleTableTest, RecognisesOneTableSources) {
  const SourceCase& c = GetParam();
  auto source = ParseSingleTableSource(c.sql);
  ASSERT_EQ(source.has_value(), c.single_table) << c.sql;
  // A rejected source has nothing more to compare, and dereferencing the empty optional would be
  // undefined.
  if (!source) return;
  EXPECT_EQ(source->table, c.table);
  EXPECT_EQ(source->all_columns, c.all_columns);
  EXPECT_EQ(source->columns, c.columns);
}

// A WHERE, an ORDER BY or a subquery inside the condition keeps the source at one table. A second
// table, a join, an alias, DISTINCT, GROUP BY or a subquery in FROM rules it out. MAX(ID) AS M is
// accepted with an empty column list, since it names no plain column.
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleTableTest,
    ::testing::Values(
        SourceCase{" SELECT * FROM CHAT", true, "CHAT", true, {}},
        SourceCase{"select * from ROOM where ID_ROOM = 3 order by TITLE", true, "ROOM", true, {}},
        SourceCase{
            "SELECT ID_USER, USERNAME FROM USERS WHERE ID_USER=2", true, "USERS", false, {"ID_USER", "USERNAME"}},
        SourceCase{"SELECT MAX(ID) AS M FROM T", true, "T", false, {}},
        SourceCase{"SELECT * FROM ROOM_CHAT WHERE ID_CHAT IN (SELECT ID_CHAT FROM CHAT)", true, "ROOM_CHAT", true, {}},
        SourceCase{"SELECT * FROM A, B WHERE A.X = B.X", false, "", false, {}},
        SourceCase{"SELECT * FROM A JOIN B ON A.X = B.X", false, "", false, {}},
        SourceCase{"SELECT * FROM A X", false, "", false, {}},
        SourceCase{"SELECT DISTINCT X FROM A", false, "", false, {}},
        SourceCase{"SELECT X, COUNT(*) FROM A GROUP BY X", false, "", false, {}},
        SourceCase{"SELECT * FROM (SELECT * FROM A) S", false, "", false, {}},
        SourceCase{"DELETE FROM A", false, "", false, {}}));

TEST(PlainNameTest, AcceptsOnlyIdentifierCharacters) {
  EXPECT_TRUE(IsPlainName("ROOM_CHAT"));
  EXPECT_TRUE(IsPlainName("t1"));
  EXPECT_FALSE(IsPlainName(""));
  // Digits are allowed, as t1 shows, but not in first place.
  EXPECT_FALSE(IsPlainName("1T"));
  EXPECT_FALSE(IsPlainName("T; DROP TABLE X"));
  // A dot is refused too, so a name qualified with its schema does not count as plain.
  EXPECT_FALSE(IsPlainName("a.b"));
  // The name is wrapped in double quotes and a quote inside it is doubled, so the three characters
  // a"b become six.
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace corvalo::db
