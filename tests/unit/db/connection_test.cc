// Guards Connection: statements and their failures, parameter binding, the session pool, the SQLite setup and write
// transactions, on both engines.
#include "db/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "automation/date_time.h"
#include "db/db_error.h"
#include "db/no_wait.h"
#include "db/recordset.h"
#include "support/test_database.h"

namespace corvalo::db {
namespace {

using automation::DateTime;
using automation::Variant;

// Folds case so that one lower-case fragment can be looked for in the messages of both engines.
// The cast to unsigned char matters: std::tolower is undefined for a negative value, which a byte
// above 127 becomes where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Gives the first column of the first row and ignores the rest. A query without rows gives an
// empty Variant, while an aggregate over an empty table still has one row, so MAX(ID) there comes
// back as a Null field.
Variant ScalarOf(Connection& connection, std::string_view sql, const Params& params = {}) {
  auto rows = connection.Query(sql, params);
  if (rows->Eof()) return Variant();
  return rows->Field(size_t{0});
}

// Dereferences the result of FromCivil unchecked, so pass only dates that exist, such as 29
// February in the leap year 2024.
DateTime Date(int y, int mo, int d, int h, int mi, int s) { return *DateTime::FromCivil(y, mo, d, h, mi, s); }

// Gives each test an empty T and an open connection. The constraints on T are there to be broken:
// the primary key, the unique NAME and the NOT NULL each supply a failing statement below.
class ConnectionTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // lines below would go on with no database prepared.
    if (HasFatalFailure()) return;
    Exec({"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(40) NOT NULL UNIQUE, N INTEGER)"});
    connection.Open(connect_string());
  }
  void TearDown() override {
    // The session is given back before the base fixture cleans up, so that cleanup does not run
    // while the test still holds it.
    connection.Close();
    DatabaseTest::TearDown();
  }
  int32_t CountRows() { return ScalarOf(connection, "SELECT COUNT(*) FROM T").ToInt32(); }

  Connection connection;
};

TEST_P(ConnectionTest, ExecuteReturnsTheRowsChanged) {
  EXPECT_EQ(connection.Execute("INSERT INTO T (ID, NAME, N) VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3)"), 3);
  // Rows 2 and 3 go from N = 2 and 3 to 12 and 13, and row 1 keeps 1. The DELETE with N > 12
  // further down therefore removes row 3 alone and leaves two rows.
  EXPECT_EQ(connection.Execute("UPDATE T SET N = N + 10 WHERE ID >= ?", {Variant(int32_t{2})}), 2);
  // Matching no row is a count of 0, not an error.
  EXPECT_EQ(connection.Execute("UPDATE T SET N = 0 WHERE ID = 99"), 0);
  // The dialect's DELETE * FROM runs on both engines.
  EXPECT_EQ(connection.Execute(" delete * from T WHERE N > ?", {Variant(int32_t{12})}), 1);
  EXPECT_EQ(CountRows(), 2);
}

TEST_P(ConnectionTest, FailedStatementIsDbErrorAndChangesNothing) {
  connection.Execute("INSERT INTO T (ID, NAME) VALUES (1, 'taken')");
  struct Case {
    const char* sql;
    const char* message_part;  // what both engines' messages say
  } cases[] = {
      {"SELEC 1", "syntax"},
      {"SELECT * FROM NOPE", "nope"},
      {"INSERT INTO T (ID, NAME) VALUES (2, 'new'), (3, 'taken')", "unique"},
      {"INSERT INTO T (ID, NAME) VALUES (1, 'other')", "unique"},
      {"INSERT INTO T (ID) VALUES (4)", "null"},
  };
  for (const Case& c : cases) {
    try {
      connection.Execute(c.sql);
      // Records the missing error without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.sql;
    } catch (const DbError& error) {
      EXPECT_EQ(error.number(), kDbErrorNumber);
      EXPECT_NE(Lower(error.description()).find(c.message_part), std::string::npos)
          << c.sql << ": " << error.description();
    }
  }
  // The third case inserts the valid row 2 ahead of the duplicate 'taken'. A count of 1 shows that
  // the whole statement was undone, not just the offending row.
  EXPECT_EQ(CountRows(), 1);
  EXPECT_EQ(ScalarOf(connection, "SELECT NAME FROM T WHERE ID = 1"), Variant("taken"));
}

TEST_P(ConnectionTest, ParametersBindByKind) {
  Exec({"CREATE TABLE P (I INTEGER, D DOUBLE PRECISION, S VARCHAR(100), W TIMESTAMP)"});
  const DateTime leap = Date(2024, 2, 29, 13, 5, 9);
  // Holds both kinds of quote, a statement separator, a comment marker and a question mark. Pasted
  // into the SQL instead of bound, it would end the literal early.
  const std::string hostile = "O'Brien \"x\"; DROP TABLE T; --?";
  // The value read back need not have the kind that was bound: an int16 returns as an int32, true
  // and false as 1 and 0, and both Variant() and Null as Null. An empty string must stay an empty
  // string and not turn into Null.
  struct Case {
    const char* column;
    Variant value;
    Variant stored;
  } cases[] = {
      {"I", Variant(int16_t{-7}), Variant(int32_t{-7})},
      {"I", Variant(int32_t{2147483647}), Variant(int32_t{2147483647})},
      {"I", Variant(true), Variant(int32_t{1})},
      {"I", Variant(false), Variant(int32_t{0})},
      {"I", Variant::Null(), Variant::Null()},
      {"I", Variant(), Variant::Null()},
      {"D", Variant(2.5), Variant(2.5)},
      {"S", Variant(hostile), Variant(hostile)},
      {"S", Variant(""), Variant("")},
      {"W", Variant(leap), Variant(leap)},
  };
  for (const Case& c : cases) {
    const std::string column = c.column;
    // ScalarOf reads the first row only, so a row left by the previous case could be mistaken for
    // this one.
    connection.Execute("DELETE FROM P");
    EXPECT_EQ(connection.Execute("INSERT INTO P (" + column + ") VALUES (?)", {c.value}), 1);
    EXPECT_EQ(ScalarOf(connection, "SELECT " + column + " FROM P"), c.stored) << column;
  }
  EXPECT_EQ(CountRows(), 0);  // the hostile text stayed a value

  // Dates compare and sort as dates on both engines; SQLite holds the text.
  connection.Execute("DELETE FROM P");
  connection.Execute("INSERT INTO P (W) VALUES (?), (?)", {Variant(leap), Variant(Date(2023, 12, 31, 23, 59, 59))});
  // The limit lies between the two stored dates, so exactly one row, the leap day, is later.
  EXPECT_EQ(ScalarOf(connection, "SELECT COUNT(*) FROM P WHERE W > ?", {Variant(Date(2024, 1, 1, 0, 0, 0))}),
            Variant(int32_t{1}));
  EXPECT_EQ(ScalarOf(connection, "SELECT W FROM P ORDER BY W"), Variant(Date(2023, 12, 31, 23, 59, 59)));
  // Fixed-width text with the largest unit first sorts in date order, which is why the comparisons
  // above also hold in SQLite. The descending order puts the leap day in the first row.
  if (engine() == Engine::kSqlite) {
    auto rows = connection.Query("SELECT typeof(W), quote(W) FROM P ORDER BY W DESC");
    EXPECT_EQ(rows->Field(size_t{0}), Variant("text"));
    EXPECT_EQ(rows->Field(size_t{1}), Variant("'2024-02-29 13:05:09'"));
  }
}

// The question mark inside 'what?' belongs to a literal, so the first statement has one
// placeholder for its one value. The two refused statements have too few values and too many.
TEST_P(ConnectionTest, PlaceholdersAreCountedOutsideQuotes) {
  EXPECT_EQ(connection.Execute("INSERT INTO T (ID, NAME) VALUES (?, 'what?')", {Variant(int32_t{1})}), 1);
  EXPECT_EQ(ScalarOf(connection, "SELECT NAME FROM T WHERE ID = ?", {Variant(int32_t{1})}), Variant("what?"));
  EXPECT_THROW(connection.Execute("INSERT INTO T (ID, NAME) VALUES (?, ?)", {Variant(int32_t{2})}), DbError);
  // If the surplus value were ignored, this would empty the table; the count of 1 below shows that
  // the statement did not run.
  EXPECT_THROW(connection.Execute("DELETE FROM T", {Variant(int32_t{2})}), DbError);
  EXPECT_EQ(CountRows(), 1);
}

TEST_P(ConnectionTest, ClosingGivesTheSessionBackForReuse) {
  // A temporary table lives as long as its session: seeing it again after
  // Close and Open shows the same session came back, without a reconnect.
  connection.Execute("CREATE TEMPORARY TABLE MARK (X INTEGER)");
  connection.Close();
  connection.Open(connect_string());
  // In a new session this query would throw because MARK does not exist, so any count at all
  // proves the reuse. Zero merely says that nothing was inserted.
  EXPECT_EQ(ScalarOf(connection, "SELECT COUNT(*) FROM MARK"), Variant(int32_t{0}));
}

// A thread that must not wait is refused before it takes a session, and the
// refusal is no DbError (which a page would turn into its error answer).
TEST_P(ConnectionTest, OpenOnAThreadThatMustNotWaitThrowsWouldWait) {
  db::Connection refused;
  {
    db::NoWaitScope no_wait;
    EXPECT_THROW(refused.Open(connect_string()), db::WouldWait);
    { db::NoWaitScope nested; }
    EXPECT_TRUE(db::NoWaitScope::Active());  // a nested scope leaves the outer one in place
  }
  EXPECT_FALSE(db::NoWaitScope::Active());
  EXPECT_FALSE(refused.IsOpen());
  refused.Open(connect_string());  // the same object opens once waiting is allowed
  // The condition is false for every row, so the statement proves the session usable without
  // touching T.
  EXPECT_EQ(refused.Execute("DELETE FROM T WHERE 1 = 0"), 0);
}

TEST_P(ConnectionTest, OpenTransactionIsRolledBackOnRelease) {
  connection.Execute("CREATE TEMPORARY TABLE MARK (X INTEGER)");
  // Sent as plain SQL, so there is no WriteTransaction whose destructor could undo it. The
  // rollback has to come from giving the session back.
  connection.Execute("BEGIN");
  connection.Execute("INSERT INTO T (ID, NAME) VALUES (1, 'uncommitted')");
  connection.Close();
  connection.Open(connect_string());
  EXPECT_EQ(ScalarOf(connection, "SELECT COUNT(*) FROM MARK"), Variant(int32_t{0}));  // same session
  EXPECT_EQ(CountRows(), 0);
  WriteTransaction transaction(connection, {"T"});  // no transaction left open
  transaction.Commit();
}

TEST_P(ConnectionTest, RecordsetLeftOpenHoldsNothingAfterClose) {
  connection.Execute("INSERT INTO T (ID, NAME) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  // With three rows and no MoveNext, the read is still unfinished when the connection closes under
  // it.
  auto rows = connection.Query("SELECT ID FROM T ORDER BY ID");
  ASSERT_FALSE(rows->Eof());
  connection.Close();
  EXPECT_THROW(rows->MoveNext(), DbError);
  // The next borrower of the session sees what others commit, not the
  // snapshot of the unfinished read.
  Connection reader;
  // Opened before the writer so that the reader is the next to borrow the session just given back.
  reader.Open(connect_string());
  Connection writer;
  writer.Open(connect_string());
  writer.Execute("INSERT INTO T (ID, NAME) VALUES (4, 'd')");
  // Three rows from the start plus the writer's one. A snapshot left over from the unfinished read
  // would still show 3.
  EXPECT_EQ(ScalarOf(reader, "SELECT COUNT(*) FROM T"), Variant(int32_t{4}));
  connection.Open(connect_string());
}

TEST_P(ConnectionTest, BrokenSessionIsNotPooled) {
  connection.Execute("CREATE TEMPORARY TABLE MARK (X INTEGER)");
  // SQLite runs inside the process and has no server that could end the session, so there the mark
  // is set by hand.
  if (engine() == Engine::kPostgresql) {
    // The server ends the session; the failure marks it broken.
    EXPECT_THROW(connection.Execute("SELECT pg_terminate_backend(pg_backend_pid())"), DbError);
  } else {
    connection.MarkBroken();
  }
  connection.Close();
  connection.Open(connect_string());
  EXPECT_THROW(connection.Execute("SELECT COUNT(*) FROM MARK"), DbError);  // a new session
  // T belongs to the database and outlives the session, unlike MARK.
  EXPECT_EQ(CountRows(), 0);
}

TEST_P(ConnectionTest, EachTestHasAnEmptyDatabaseOfItsOwn) {
  if (engine() == Engine::kPostgresql) {
    // The schema in the connection string's options reaches the server.
    const std::string schema = ScalarOf(connection, "SELECT current_schema()").ToText();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(schema.rfind("corvalo_t", 0), 0u) << schema;
    EXPECT_NE(connect_string().find(schema), std::string::npos);
  }
  EXPECT_EQ(CountRows(), 0);
}

TEST_P(ConnectionTest, WriteTransactionCommitsOrRollsBack) {
  {
    // Leaving the block without Commit must undo the insert.
    WriteTransaction transaction(connection, {"T"});
    connection.Execute("INSERT INTO T (ID, NAME) VALUES (1, 'dropped')");
  }
  EXPECT_EQ(CountRows(), 0);
  {
    WriteTransaction transaction(connection, {"T"});
    // The refusal must not harm the transaction already running: the insert and the Commit after
    // it still have to work.
    EXPECT_THROW(WriteTransaction(connection, {"T"}), DbError);  // one at a time
    connection.Execute("INSERT INTO T (ID, NAME) VALUES (2, 'kept')");
    transaction.Commit();
  }
  // Reads through a second connection, which sees the row only if it was really committed.
  Connection other;
  other.Open(connect_string());
  EXPECT_EQ(ScalarOf(other, "SELECT NAME FROM T"), Variant("kept"));
  EXPECT_THROW(WriteTransaction(connection, {"T; DROP TABLE T"}), DbError);
}

// Both threads read the largest ID and insert the next one. If two transactions could read the
// same maximum, say 41, both would insert 42 and the second would break the primary key. The
// transaction therefore has to begin before the read.
TEST_P(ConnectionTest, WriteTransactionsOfTwoThreadsNeverCollide) {
  constexpr int kPerThread = 150;
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_mutex;
  auto worker = [&](int thread) {
    for (int i = 0; i < kPerThread; ++i) {
      // An exception that leaves a thread's function ends the process, so it is caught here and
      // counted for the main thread to report.
      try {
        Connection c;
        c.Open(connect_string());
        // Declared after the connection and so destroyed before it, which lets an uncommitted
        // transaction roll back while its connection still exists.
        WriteTransaction transaction(c, {"T"});
        Variant largest = ScalarOf(c, "SELECT MAX(ID) FROM T");
        // On the empty table MAX gives Null, and the numbering starts at 1.
        const int32_t next = largest.IsNull() ? 1 : largest.ToInt32() + 1;
        c.Execute("INSERT INTO T (ID, NAME) VALUES (?, ?)",
                  {Variant(next), Variant("t" + std::to_string(thread) + "-" + std::to_string(i))});
        transaction.Commit();
      } catch (const std::exception& error) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (failures++ == 0) first_failure = error.what();
      }
    }
  };
  std::thread a(worker, 1);
  std::thread b(worker, 2);
  a.join();
  b.join();
  // The message is read without the mutex because both threads have been joined.
  EXPECT_EQ(failures.load(), 0) << first_failure;
  EXPECT_EQ(CountRows(), 2 * kPerThread);
  // 300 rows with a largest ID of 300 mean that the numbers run from 1 without a gap.
  EXPECT_EQ(ScalarOf(connection, "SELECT MAX(ID) FROM T"), Variant(int32_t{2 * kPerThread}));
}

CORVALO_INSTANTIATE_DATABASE_TEST(ConnectionTest);

class SqliteSessionTest : public testing::DatabaseTest {};

TEST_P(SqliteSessionTest, RunsInWalModeWithABusyTimeout) {
  Connection connection;
  connection.Open(connect_string());
  EXPECT_EQ(ScalarOf(connection, "PRAGMA journal_mode"), Variant("wal"));
  // SQLite counts this in milliseconds: a statement that meets a lock keeps trying for about five
  // seconds before it fails.
  EXPECT_EQ(ScalarOf(connection, "PRAGMA busy_timeout"), Variant(int32_t{5000}));
}

// Commits wait for no disk flush unless the connection string asks for it
// (PRAGMA synchronous: 1 NORMAL, 2 FULL, 3 EXTRA).
TEST_P(SqliteSessionTest, CommitsAreFlushedAsTheConnectionStringSays) {
  const struct {
    const char* option;
    int32_t synchronous;
  } cases[] = {{"", 1}, {" synchronous=full", 2}, {" synchronous=extra", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Connection connection;
    // The options begin with a space because they are appended directly to the last key=value
    // pair.
    connection.Open(connect_string() + c.option);
    EXPECT_EQ(ScalarOf(connection, "PRAGMA synchronous"), Variant(c.synchronous));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, SqliteSessionTest, ::testing::Values(Engine::kSqlite), testing::EngineParamName());

TEST(ConnectionOpenTest, BadConnectStringIsDbErrorWithoutTheString) {
  const std::string secret = "s3cret-word";
  const std::string strings[] = {
      "",
      "nonsense",
      "sqlite3://",
      "mysql://db=corvalo password=" + secret,
      // The folder of a SQLite file is named (it is no secret), the rest is not.
      "sqlite3://db=/nonexistent-directory/x.db",
      "postgresql://host=127.0.0.1 port=1 dbname=corvalo user=corvalo password=" + secret,
      "postgresql://host=127.0.0.1 port=1 bogus_option=" + secret,
  };
  for (const std::string& text : strings) {
    Connection connection;
    try {
      connection.Open(text);
      ADD_FAILURE() << "opened " << text;
    } catch (const DbError& error) {
      const std::string message = error.what();
      EXPECT_FALSE(message.empty());
      // Looked for on its own as well, because a message could quote just a part of the string.
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
      // Searching for an empty string succeeds at position 0 in any message, so this check would
      // fail for the empty case.
      if (!text.empty()) {
        EXPECT_EQ(message.find(text), std::string::npos) << message;
      }
    }
    EXPECT_FALSE(connection.IsOpen());
  }
}

TEST(ConnectionOpenTest, OpeningTwiceFails) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("corvalo-open-" + std::to_string(::getpid()) + ".db");
  const std::string text = "sqlite3://db=" + path.string();
  {
    Connection connection;
    connection.Open(text);
    // The failed second Open must leave the first session in place, as the next line checks.
    EXPECT_THROW(connection.Open(text), DbError);
    EXPECT_TRUE(connection.IsOpen());
    connection.Close();
    connection.Close();  // twice is harmless
    EXPECT_FALSE(connection.IsOpen());
  }
  // Closing only returned the session to the pool, so the pool is dropped before its file is
  // deleted. The -wal and -shm files belong to WAL mode; remove just returns false for one that is
  // not there.
  SessionPool::Discard(text);
  std::filesystem::remove(path);
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
}

}  // namespace
}  // namespace corvalo::db
