// Guards that the same query gives the same kinds of value and the same values on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include "automation/date_time.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "support/test_database.h"

namespace corvalo::db {
namespace {

using automation::DateTime;
using automation::Variant;
using automation::VariantType;

class ValueNormalisationTest : public testing::DatabaseTest {};

TEST_P(ValueNormalisationTest, SameQueryGivesSameVariants) {
  // Row 2 holds values that are easily taken for another kind: text that looks like a number and a
  // whole number in a floating-point column. Row 1 leaves N NULL.
  Exec(
      {"CREATE TABLE V (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), WHEN_AT TIMESTAMP, N INTEGER,"
       " X DOUBLE PRECISION)",
       "INSERT INTO V (ID, NAME, WHEN_AT, N, X) VALUES (1, 'abc', '2024-02-29 13:05:09', NULL, 2.5)",
       "INSERT INTO V (ID, NAME, WHEN_AT, N, X) VALUES (2, '42', '2023-01-02 03:04:05', 7, -1)"});
  // FromCivil's result is dereferenced unchecked, which holds because 2024 is a leap year and 29
  // February exists.
  const Variant when = Variant(*DateTime::FromCivil(2024, 2, 29, 13, 5, 9));
  struct Case {
    const char* sql;
    Variant expected;
  } cases[] = {
      {"SELECT ID FROM V WHERE ID = 1", Variant(int32_t{1})},
      {"SELECT NAME FROM V WHERE ID = 1", Variant("abc")},
      {"SELECT NAME FROM V WHERE ID = 2", Variant("42")},  // a text column stays text
      {"SELECT WHEN_AT FROM V WHERE ID = 1", when},
      {"SELECT N FROM V WHERE ID = 1", Variant::Null()},
      {"SELECT N FROM V WHERE ID = 2", Variant(int32_t{7})},
      {"SELECT X FROM V WHERE ID = 1", Variant(2.5)},
      {"SELECT X FROM V WHERE ID = 2", Variant(-1.0)},
      {"SELECT COUNT(*) FROM V", Variant(int32_t{2})},
      {"SELECT COUNT(N) AS CPT FROM V", Variant(int32_t{1})},
      {"SELECT MAX(ID) AS CPT FROM V", Variant(int32_t{2})},
      {"SELECT SUM(ID) FROM V", Variant(int32_t{3})},
      {"SELECT MAX(WHEN_AT) FROM V", when},
      {"SELECT MAX(N) FROM V WHERE ID = 1", Variant::Null()},
      {"SELECT MAX(ID) FROM V WHERE ID > 5", Variant::Null()},
      {"SELECT MAX(NAME) FROM V", Variant("abc")},
      {"SELECT NAME || 'x' FROM V WHERE ID = 1", Variant("abcx")},
      {"SELECT 3000000000 FROM V WHERE ID = 1", Variant(3000000000.0)},  // beyond 32 bits
  };
  Connection connection;
  connection.Open(connect_string());
  // Aggregates and expressions are covered beside plain columns because SQLite declares no type
  // for them, while PostgreSQL does report one.
  for (const Case& c : cases) {
    Recordset rs;
    rs.Open(connection, c.sql, CursorType::kStatic);
    // An aggregate over no rows still returns one row holding NULL, so even MAX(ID) with ID > 5
    // passes this.
    ASSERT_FALSE(rs.Eof()) << c.sql;
    // Read by position, since the engines name an unaliased expression differently.
    const Variant value = rs.Field(size_t{0});
    // The type is compared on its own so that a right number of the wrong kind shows, such as a
    // count of 2 arriving as a double.
    EXPECT_EQ(value.type(), c.expected.type()) << c.sql;
    EXPECT_EQ(value, c.expected) << c.sql;
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(ValueNormalisationTest);

}  // namespace
}  // namespace corvalo::db
