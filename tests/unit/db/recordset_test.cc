// Guards Recordset: the three modes, navigation and paging, field access, and adding, changing and deleting rows found
// again by their key.
#include "db/recordset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "db/db_error.h"
#include "support/test_database.h"

namespace corvalo::db {
namespace {

using automation::Variant;

// PostgreSQL folds unquoted column names to lower case while SQLite keeps them as written, so
// reported names are compared after lowering.
std::string Lower(std::string text) {
  // Going through unsigned char matters because std::tolower is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// T has a primary key and L has none, so the tests can cover both ways of finding a row again. The
// connection and recordset are members so that TearDown can close them in order.
class RecordsetTest : public testing::DatabaseTest {
 protected:
  // The page counts, totals and last IDs expected below are worked out from 25 rows, so changing
  // this means reworking those numbers.
  static constexpr int kRows = 25;

  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the code would go on to use a database that was not set up.
    if (HasFatalFailure()) return;
    Exec({"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(40), N INTEGER)",
          "CREATE TABLE L (A INTEGER, B INTEGER)"});
    connection.Open(connect_string());
    for (int32_t id = 1; id <= kRows; ++id) {
      // N is id % 5 with NULL in place of 0: row 7 gets 2, row 10 gets NULL, and N = 1 holds for
      // IDs 1, 6, 11, 16 and 21.
      connection.Execute(
          "INSERT INTO T (ID, NAME, N) VALUES (?, ?, ?)",
          {Variant(id), Variant("row" + std::to_string(id)), id % 5 == 0 ? Variant::Null() : Variant(id % 5)});
    }
  }
  void TearDown() override {
    // The recordset goes first because it was opened on the connection, and both go before the
    // base class takes the database down.
    recordset.Close();
    connection.Close();
    DatabaseTest::TearDown();
  }

  void OpenStatic(std::string_view sql) { recordset.Open(connection, sql, CursorType::kStatic); }
  void OpenWrite(std::string_view sql) { recordset.Open(connection, sql, CursorType::kKeyset, LockType::kOptimistic); }
  // Reads the first field of the first row through a second connection, so a value merely held by
  // the recordset under test cannot satisfy a check. Without a row it gives a default Variant.
  Variant Other(std::string_view sql) {
    Connection other;
    other.Open(connect_string());
    auto rows = other.Query(sql);
    return rows->Eof() ? Variant() : rows->Field(size_t{0});
  }

  Connection connection;
  Recordset recordset;
};

TEST_P(RecordsetTest, StaticCursorCountsAndMoves) {
  OpenStatic("SELECT ID FROM T ORDER BY ID");
  EXPECT_EQ(recordset.RecordCount(), kRows);
  EXPECT_EQ(recordset.Field("ID"), Variant(int32_t{1}));
  // Moves are relative to the current row: from row 1, Move(3) reaches row 4, and Move(-2) then
  // goes back to row 2.
  recordset.Move(3);
  EXPECT_EQ(recordset.Field("ID"), Variant(int32_t{4}));
  recordset.Move(-2);
  EXPECT_EQ(recordset.Field("ID"), Variant(int32_t{2}));
  // From row 2 this aims at row 27 of 25. Overshooting stops at the end without an error; stepping
  // on or reading a field from there is what throws.
  recordset.Move(kRows);
  EXPECT_TRUE(recordset.Eof());
  EXPECT_THROW(recordset.MoveNext(), DbError);
  EXPECT_THROW(recordset.Field("ID"), DbError);
  recordset.MoveFirst();
  int32_t seen = 0;
  // The pre-increment makes the expected ID run 1, 2, 3 and so on, so a skipped or repeated row
  // fails at once.
  for (; !recordset.Eof(); recordset.MoveNext()) EXPECT_EQ(recordset.Field("ID"), Variant(++seen));
  EXPECT_EQ(seen, kRows);
}

TEST_P(RecordsetTest, StaticCursorPages) {
  OpenStatic("SELECT ID FROM T ORDER BY ID");
  struct Case {
    int32_t page_size;
    int32_t page;
    int32_t page_count;
    int32_t first_id;  // 0: past the end
  } cases[] = {{10, 1, 3, 1}, {10, 3, 3, 21}, {10, 4, 3, 0}, {5, 5, 5, 21},
               {25, 1, 1, 1}, {7, 4, 4, 22},  {30, 2, 1, 0}};
  // Page count is rows over page size rounded up, and a page starts at (page - 1) * size + 1. With
  // size 7, 25 rows make 4 pages and page 4 starts at row 22. The cases share one open recordset,
  // so setting a page must also work from the end, where {10, 4} leaves it.
  for (const Case& c : cases) {
    recordset.SetPageSize(c.page_size);
    EXPECT_EQ(recordset.PageCount(), c.page_count) << c.page_size;
    recordset.SetAbsolutePage(c.page);
    if (c.first_id == 0) {
      EXPECT_TRUE(recordset.Eof()) << c.page_size << "/" << c.page;
      // This value is no page number, so a caller has to test for the end before using it as one.
      EXPECT_EQ(recordset.AbsolutePage(), -3);
    } else {
      ASSERT_FALSE(recordset.Eof()) << c.page_size << "/" << c.page;
      EXPECT_EQ(recordset.Field(size_t{0}), Variant(c.first_id));
      EXPECT_EQ(recordset.AbsolutePage(), c.page);
    }
  }
  EXPECT_EQ(Recordset().PageSize(), 10);
  // Pages count from 1, so zero is refused as a page as well as a page size.
  EXPECT_THROW(recordset.SetPageSize(0), DbError);
  EXPECT_THROW(recordset.SetAbsolutePage(0), DbError);
}

TEST_P(RecordsetTest, ForwardOnlyReadsInOrder) {
  recordset.Open(connection, "SELECT ID, NAME FROM T WHERE ID > ? ORDER BY ID", CursorType::kForwardOnly,
                 LockType::kReadOnly, {Variant(int32_t{20})});
  // Rows are read as they come in this mode, so the count is not known and -1 stands in for it.
  EXPECT_EQ(recordset.RecordCount(), -1);
  std::vector<int32_t> ids;
  for (; !recordset.Eof(); recordset.MoveNext()) ids.push_back(recordset.Field("id").ToInt32());
  EXPECT_EQ(ids, (std::vector<int32_t>{21, 22, 23, 24, 25}));
  // The loop has left the recordset at the end, and there is no way back: both a restart and a
  // negative move throw.
  EXPECT_THROW(recordset.MoveFirst(), DbError);
  EXPECT_THROW(recordset.Move(-1), DbError);
}

TEST_P(RecordsetTest, EmptyResultIsEofAtOnceInEveryMode) {
  for (CursorType cursor : {CursorType::kForwardOnly, CursorType::kStatic, CursorType::kKeyset}) {
    Recordset rs;
    // The lock type has to follow the cursor, since Open refuses a keyset cursor that is read-only
    // and a static one that is optimistic.
    rs.Open(connection, "SELECT * FROM T WHERE ID < 0", cursor,
            cursor == CursorType::kKeyset ? LockType::kOptimistic : LockType::kReadOnly);
    EXPECT_TRUE(rs.Eof());
    EXPECT_THROW(rs.Field("ID"), DbError);
  }
}

TEST_P(RecordsetTest, FieldsByNameWithoutRegardToCaseKeepNulls) {
  OpenStatic("SELECT ID, NAME, N FROM T WHERE ID = 5");
  EXPECT_EQ(recordset.FieldCount(), 3u);
  EXPECT_EQ(Lower(recordset.FieldName(1)), "name");
  EXPECT_EQ(recordset.Field("name"), Variant("row5"));
  EXPECT_EQ(recordset.Field("Name"), recordset.Field("NAME"));
  EXPECT_TRUE(recordset.Field("N").IsNull());
  EXPECT_THROW(recordset.Field("MISSING"), DbError);
  // Three columns take positions 0 to 2, so 3 is the first one out of range.
  EXPECT_THROW(recordset.Field(size_t{3}), DbError);
}

TEST_P(RecordsetTest, AddNewStoresARow) {
  OpenWrite("SELECT * FROM T");
  recordset.AddNew();
  recordset.SetField("id", Variant(int32_t{100}));
  recordset.SetField("NAME", Variant("added"));
  recordset.SetField("N", Variant(int16_t{7}));
  // The value is readable while the new row is still pending, before Update has stored anything.
  EXPECT_EQ(recordset.Field("NAME"), Variant("added"));
  recordset.Update();
  EXPECT_EQ(Other("SELECT NAME FROM T WHERE ID = 100"), Variant("added"));
  // The new row is the current one and can be changed at once.
  EXPECT_EQ(recordset.Field("N"), Variant(int32_t{7}));
  recordset.SetField("N", Variant(int32_t{8}));
  recordset.Update();
  EXPECT_EQ(Other("SELECT N FROM T WHERE ID = 100"), Variant(int32_t{8}));
  // A duplicate key fails and stores nothing.
  recordset.AddNew();
  recordset.SetField("ID", Variant(int32_t{100}));
  recordset.SetField("NAME", Variant("again"));
  // ID 100 was stored above, so the primary key rejects this row. The count below stays at 26, the
  // 25 rows of SetUp and the one added.
  EXPECT_THROW(recordset.Update(), DbError);
  EXPECT_EQ(Other("SELECT COUNT(*) FROM T"), Variant(int32_t{kRows + 1}));
}

TEST_P(RecordsetTest, UpdateAndDeleteFindTheRowByItsKey) {
  OpenWrite("SELECT * FROM T WHERE N = 1 ORDER BY ID");
  EXPECT_EQ(recordset.RecordCount(), 5);
  recordset.SetField("NAME", Variant("changed"));
  recordset.Update();
  EXPECT_EQ(Other("SELECT NAME FROM T WHERE ID = 1"), Variant("changed"));
  // Row 6 also meets the source's N = 1. Its unchanged name shows that Update picked the row by
  // key and not by repeating the source's condition.
  EXPECT_EQ(Other("SELECT NAME FROM T WHERE ID = 6"), Variant("row6"));
  // Deleting while moving on removes each row once.
  for (; !recordset.Eof(); recordset.MoveNext()) recordset.Delete();
  // Delete must leave the position for MoveNext to advance. If it moved on by itself, the loop
  // would skip rows and this count would not be 0.
  EXPECT_EQ(Other("SELECT COUNT(*) FROM T WHERE N = 1"), Variant(int32_t{0}));
  EXPECT_EQ(Other("SELECT COUNT(*) FROM T"), Variant(int32_t{kRows - 5}));
  recordset.MoveFirst();
  EXPECT_TRUE(recordset.Eof());
}

TEST_P(RecordsetTest, ChangesToARowThatHasGoneOrChangedFail) {
  OpenWrite("SELECT * FROM T WHERE ID IN (3, 4) ORDER BY ID");
  // Asking for Eof makes the recordset read its rows now. Without it the read could happen after
  // the other connection's changes, and there would be no stale row to test.
  ASSERT_FALSE(recordset.Eof());
  Connection other;
  other.Open(connect_string());
  other.Execute("DELETE FROM T WHERE ID = 3");
  other.Execute("UPDATE T SET NAME = 'theirs' WHERE ID = 4");
  recordset.SetField("NAME", Variant("mine"));
  EXPECT_THROW(recordset.Update(), DbError);
  EXPECT_THROW(recordset.Delete(), DbError);
  recordset.MoveNext();
  recordset.SetField("NAME", Variant("mine"));
  EXPECT_THROW(recordset.Update(), DbError);  // NAME is not what was read
  // The failed Update must not leave its NAME change pending, or this one would fail too. N was
  // read as 4 and nobody has touched it, so the row still matches.
  recordset.SetField("N", Variant(int32_t{9}));
  recordset.Update();  // N is
  EXPECT_EQ(Other("SELECT NAME || '/' || N FROM T WHERE ID = 4"), Variant("theirs/9"));
}

TEST_P(RecordsetTest, SourceWithoutTheKeyColumnsCanStillBeUpdated) {
  OpenWrite("SELECT NAME FROM T WHERE (ID = 3)");
  EXPECT_EQ(recordset.FieldCount(), 1u);  // the key is read, not shown
  EXPECT_THROW(recordset.Field("ID"), DbError);
  recordset.SetField("NAME", Variant("renamed"));
  recordset.Update();
  EXPECT_EQ(Other("SELECT NAME FROM T WHERE ID = 3"), Variant("renamed"));
  EXPECT_EQ(Other("SELECT COUNT(*) FROM T WHERE NAME = 'renamed'"), Variant(int32_t{1}));
}

TEST_P(RecordsetTest, TableWithoutKeyIsMatchedOnAllColumns) {
  connection.Execute("INSERT INTO L (A, B) VALUES (1, 1), (1, 2), (2, NULL)");
  OpenWrite("SELECT * FROM L ORDER BY A, B");
  // Moves to (1, 2), which shares its A with (1, 1). Matching on A alone would change both rows
  // and make the final sum 6 instead of 1 + 3 = 4.
  recordset.MoveNext();
  recordset.SetField("B", Variant(int32_t{3}));
  recordset.Update();
  recordset.MoveNext();
  // The current row is (2, NULL). An SQL "=" is not true for NULL, so the match on B has to treat
  // NULL separately for this row to be found.
  recordset.Delete();
  EXPECT_EQ(Other("SELECT COUNT(*) FROM L"), Variant(int32_t{2}));
  EXPECT_EQ(Other("SELECT SUM(B) FROM L"), Variant(int32_t{4}));
}

TEST_P(RecordsetTest, WriteModeReadsNoRowUntilOneIsAskedFor) {
  // The table's shape is read once; after that every statement counted here
  // is a read of T or the insert.
  OpenWrite("SELECT * FROM T");
  // This first opening makes the shape of T known, so the count taken next does not include
  // reading it.
  recordset.Close();
  const uint64_t start = StatementsRunOnThisThread();
  auto reads_of_t = [&] { return StatementsRunOnThisThread() - start; };
  OpenWrite("SELECT * FROM T");
  recordset.AddNew();
  recordset.SetField("ID", Variant(int32_t{200}));
  recordset.SetField("NAME", Variant("lazy"));
  recordset.Update();
  recordset.Close();
  EXPECT_EQ(reads_of_t(), 1u);  // the insert alone
  EXPECT_EQ(Other("SELECT NAME FROM T WHERE ID = 200"), Variant("lazy"));

  // A new starting point is needed because the check through Other ran its own query on this
  // thread.
  const uint64_t before_read = StatementsRunOnThisThread();
  OpenWrite("SELECT * FROM T");
  EXPECT_EQ(StatementsRunOnThisThread(), before_read);
  EXPECT_FALSE(recordset.Eof());
  EXPECT_EQ(StatementsRunOnThisThread(), before_read + 1);
  // The rows fetched for Eof also supply the count, 25 and the one inserted above, so no further
  // statement runs.
  EXPECT_EQ(recordset.RecordCount(), kRows + 1);
  EXPECT_EQ(StatementsRunOnThisThread(), before_read + 1);
}

TEST_P(RecordsetTest, ModesAreCheckedAtOpen) {
  EXPECT_THROW(recordset.Open(connection, "SELECT * FROM T, L", CursorType::kKeyset, LockType::kOptimistic), DbError);
  EXPECT_THROW(recordset.Open(connection, "SELECT * FROM T", CursorType::kKeyset, LockType::kReadOnly), DbError);
  EXPECT_THROW(recordset.Open(connection, "SELECT * FROM T", CursorType::kStatic, LockType::kOptimistic), DbError);
  EXPECT_THROW(recordset.Open(connection, "SELECT * FROM NOPE", CursorType::kStatic), DbError);
  // A write-mode source is checked against the table's columns at once.
  EXPECT_THROW(OpenWrite("SELECT * FROM NOPE"), DbError);
  EXPECT_THROW(OpenWrite("SELECT MISSING FROM T"), DbError);
  // Each Open so far has thrown, and a failed Open must not leave the recordset half open.
  EXPECT_FALSE(recordset.IsOpen());
  OpenStatic("SELECT * FROM T");
  EXPECT_THROW(recordset.SetField("NAME", Variant("x")), DbError);
  EXPECT_THROW(recordset.AddNew(), DbError);
  EXPECT_THROW(recordset.Delete(), DbError);
}

CORVALO_INSTANTIATE_DATABASE_TEST(RecordsetTest);

}  // namespace
}  // namespace corvalo::db
