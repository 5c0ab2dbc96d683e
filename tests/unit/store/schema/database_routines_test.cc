// Guards the database routines: their numbered errors, sources and texts,
// the new-number rule (store/schema/next_id.h), and the two text routines.
#include "store/schema/database_routines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "automation/error.h"
#include "store/schema/next_id.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::AutomationError;
using automation::kObjectErrorBase;
using automation::Variant;

// The error a call raises; fails the test when it raises none.
AutomationError ErrorOf(const std::function<void()>& f) {
  // Only AutomationError is caught; any other exception leaves this function and fails the test in
  // GoogleTest itself.
  try {
    f();
  } catch (const AutomationError& e) {
    return e;
  }
  // FAIL() returns without a value and cannot be used in a function that returns one. ADD_FAILURE
  // records the failure and goes on, so the caller still gets an error to compare, numbered 0.
  ADD_FAILURE() << "no error raised";
  return AutomationError(0, "", "");
}

TEST(RoutineTextTest, StripQuotesAndShorten) {
  EXPECT_EQ(StripQuotes("it's \"quoted\""), "it-s -quoted-");
  EXPECT_EQ(StripQuotes(""), "");
  EXPECT_EQ(Shorten("0123456789", 10), "0123456789");
  // The three dots count towards the limit: 8 leaves room for 5 characters of the text.
  EXPECT_EQ(Shorten("0123456789", 8), "01234...");
  // The limit counts characters, not bytes: 4 letters and 3 dots make 7, though "déjà" alone takes
  // 6 bytes in UTF-8.
  EXPECT_EQ(Shorten("déjà vu, encore", 7), "déjà...");
  EXPECT_EQ(Shorten("ab", 2), "ab") << "a text that fits needs no room for dots";
  // Four characters do not fit in 2, and neither do the dots, so this raises an error instead of
  // cutting.
  EXPECT_EQ(ErrorOf([] { Shorten("abcd", 2); }).number(), automation::kInvalidArgument);
}

TEST(RoutineTextTest, RemovedObjectError) {
  AutomationError e = ErrorOf([] { RaiseRemoved("Room"); });
  EXPECT_EQ(e.number(), kObjectErrorBase + 1150);
  EXPECT_EQ(e.source(), "Corvalo Room");
  EXPECT_EQ(e.description(), "The Room object you are trying to access has been removed (Error 1150) ");
}

TEST(OpenDatabaseTest, WrongConnectionStringsRaise1100WithTheirCauseButNotTheString) {
  struct Case {
    const char* connect;
    const char* cause;
  } cases[] = {
      {"", "unknown engine; the engines are sqlite3:// and postgresql://"},
      {"nonsense", "unknown engine; the engines are sqlite3:// and postgresql://"},
      {"mysql://db=x", "unknown engine mysql://; the engines are sqlite3:// and postgresql://"},
      {"sqlite3://", "cannot open file: the connection string names no database file"},
      {"sqlite3://db=/no/such/dir/x.db", "cannot open file: the folder /no/such/dir does not exist"},
      {"postgresql://host=127.0.0.1 port=1 dbname=x user=y password=hunter2", "connection refused"},
      {"postgresql://host=127.0.0.1 port=1 dbname=x user=y password=hunter2 nosuchoption=1",
       "malformed connection string: unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    AutomationError e = ErrorOf([&] { OpenDatabase(c.connect); });
    // 0x8004044C is 0x80040000 plus 1100 (0x44C). The literal is too large for int32_t, hence the
    // cast to the negative number that the error carries.
    EXPECT_EQ(e.number(), static_cast<int32_t>(0x8004044C));
    EXPECT_EQ(e.source(), "Corvalo Connection");
    EXPECT_EQ(e.description(), std::string("Invalid connection string : ") + c.cause + " (Error 1100) ");
    // Holds the password back even if the expected texts above are reworded one day.
    EXPECT_EQ(e.description().find("hunter2"), std::string::npos);
  }
}

class DatabaseRoutinesTest : public testing::DatabaseTest {};

TEST_P(DatabaseRoutinesTest, AnEnginesRefusalToOpenNamesItsCause) {
  std::vector<std::pair<std::string, std::string>> cases;  // connection string, cause
  if (engine() == db::Engine::kSqlite) {
    // The process number keeps test processes running side by side off each other's file.
    const std::string junk = std::filesystem::temp_directory_path() / ("corvalo-junk-" + std::to_string(::getpid()));
    // The unnamed stream is destroyed at the end of this statement, so the 4096 bytes are written
    // and the file closed before OpenDatabase reads it.
    std::ofstream(junk) << std::string(4096, 'x');
    cases = {{"sqlite3://db=" + junk, "the file is not a SQLite database"},
             {"sqlite3://db=" + std::filesystem::temp_directory_path().string(), "cannot open file"}};
  } else {
    // libpq takes the last of a key given twice.
    cases = {{testing::TestServer() + " dbname=corvalo_no_such_db", "no such database"},
             {testing::TestServer() + " user=corvalo_no_such_role", "no such role"}};
  }
  for (const auto& [connect, cause] : cases) {
    SCOPED_TRACE(connect);
    const std::string& opened = connect;  // Clang 14's lambdas take no structured binding
    AutomationError e = ErrorOf([&] { OpenDatabase(opened); });
    EXPECT_EQ(e.description(), "Invalid connection string : " + cause + " (Error 1100) ");
    db::SessionPool::Discard(connect);
  }
}

TEST_P(DatabaseRoutinesTest, RecordsetErrorsCarryTheSql) {
  auto connection = OpenDatabase(connect_string());
  const std::string bad = "SELECT NOPE FROM NOWHERE";
  // Reading and writing fail on the same statement with different numbers, 1105 (0x451) and 1110
  // (0x456), so a caller can tell which kind of recordset was asked for.
  AutomationError read = ErrorOf([&] { OpenReadRecordset(*connection, bad); });
  EXPECT_EQ(read.number(), static_cast<int32_t>(0x80040451));
  EXPECT_EQ(read.description(),
            "Corvalo is not able to retrieve data from the database (for reading only) : " + bad + " (Error 1105) ");
  AutomationError write = ErrorOf([&] { OpenWriteRecordset(*connection, bad); });
  EXPECT_EQ(write.number(), static_cast<int32_t>(0x80040456));
  EXPECT_EQ(write.source(), "Corvalo Connection");
  EXPECT_EQ(write.description(),
            "Corvalo is not able to retrieve data from the database (for writing data) : " + bad + " (Error 1110) ");
}

TEST_P(DatabaseRoutinesTest, NextIdAndTheRecordsetsItServes) {
  auto connection = OpenDatabase(connect_string());
  CreateSchema(*connection);
  // An empty table starts at 1; after that the number follows the highest one present, so the gap
  // below 40000 is not filled.
  EXPECT_EQ(NextId(*connection, "ROOM", "ID_ROOM"), 1);
  connection->Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (40000, 'Big')");
  EXPECT_EQ(NextId(*connection, "ROOM", "ID_ROOM"), 40001);
  connection->Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2147483647, 'Last')");
  // 2147483647 is the largest 32-bit signed number. There is none after it, and the routine raises
  // an overflow rather than wrapping to a negative one.
  EXPECT_EQ(ErrorOf([&] { NextId(*connection, "ROOM", "ID_ROOM"); }).number(), automation::kOverflow);

  auto rs = OpenWriteRecordset(*connection, "SELECT * FROM ROOM WHERE ID_ROOM = 40000");
  ASSERT_FALSE(rs->Eof());
  rs->SetField("TITLE", Variant("Bigger"));
  rs->Update();
  rs->MoveFirst();
  // The column is asked for in lower case although it was set as TITLE: field names ignore case.
  EXPECT_EQ(rs->Field("title").ToText(), "Bigger");
  // Takes both pointers by reference and leaves them null, so neither can be used by mistake
  // afterwards.
  CloseDatabase(connection, rs);
  EXPECT_EQ(connection, nullptr);
  EXPECT_EQ(rs, nullptr);

  auto again = OpenDatabase(connect_string());
  // Reads through a newly opened connection, which shows that Update reached the table and not
  // just the recordset. Ordering by ID_ROOM puts 40000 ahead of 2147483647, so the first row is
  // the changed one.
  auto read = OpenReadRecordset(*again, "SELECT TITLE FROM ROOM ORDER BY ID_ROOM");
  ASSERT_FALSE(read->Eof());
  EXPECT_EQ(read->Field("TITLE").ToText(), "Bigger");
}

CORVALO_INSTANTIATE_DATABASE_TEST(DatabaseRoutinesTest);

}  // namespace
}  // namespace corvalo::store
