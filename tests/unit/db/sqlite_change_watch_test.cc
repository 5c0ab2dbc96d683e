// Guards the poll of a SQLite file: which keys a poll names after each kind
// of change of the versions (each once, however often it moved), nothing
// while no one commits, and a failed poll for a file gone, then a fresh
// connection once it is back.
#include "db/sqlite_change_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "db/connection.h"
#include "db/session_pool.h"

namespace corvalo::db {
namespace {

// Stands for the row whose ID is NULL in the statement below, so a change of the sessions' version
// is reported as -7. Being negative, it cannot be mistaken for the room numbers used here.
constexpr int32_t kSessions = -7;
// The tables below, read as the store's statement reads them.
constexpr const char* kVersions =
    "SELECT ID_ROOM, VERSION FROM ROOM_VERSION UNION ALL SELECT NULL, VERSION FROM SITE_SESSION_VERSION";

class SqliteChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() / ("corvalo_watch" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left.
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    file_ = (directory_ / "watch.db").string();
    connect_string_ = "sqlite3://db=" + file_;
    writer_.Open(connect_string_);
    writer_.Execute("CREATE TABLE ROOM_VERSION (ID_ROOM INTEGER PRIMARY KEY, VERSION INTEGER NOT NULL)");
    writer_.Execute("CREATE TABLE SITE_SESSION_VERSION (ID INTEGER PRIMARY KEY, VERSION INTEGER NOT NULL)");
    writer_.Execute("INSERT INTO SITE_SESSION_VERSION VALUES (1, 0)");
    writer_.Execute("INSERT INTO ROOM_VERSION VALUES (1, 1), (2, 1)");
  }
  void TearDown() override {
    writer_.Close();
    // The pool may still hold the writer's session, so it is dropped before the directory goes.
    SessionPool::Discard(connect_string_);
    std::filesystem::remove_all(directory_);
  }

  // The keys a poll names, sorted; "failed" when it fails.
  static std::string Changed(SqliteChangeWatch& watch) {
    std::optional<SqliteChangeWatch::Seen> seen = watch.Poll();
    if (!seen) return "failed";
    if (seen->fresh) return "fresh";
    // Sorting makes the result independent of the order in which the watch names keys. Repeats are
    // kept, so a key named twice would show as "1 1" and fail the test.
    std::vector<int32_t> keys = seen->changed;
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (int32_t key : keys) out += (out.empty() ? "" : " ") + std::to_string(key);
    return out;
  }

  std::filesystem::path directory_;
  std::string file_;
  std::string connect_string_;
  Connection writer_;
};

TEST_F(SqliteChangeWatchTest, NamesEachChangedKeyOncePerPoll) {
  SqliteChangeWatch watch("db=" + file_, kVersions, kSessions);
  // The first poll has nothing to compare with and only sets the baseline for the cases.
  ASSERT_EQ(Changed(watch), "fresh");
  struct Case {
    const char* what;
    std::vector<const char*> sql;
    const char* changed;
  };
  // The cases share one file and build on each other: room 9, added by the third, is updated by
  // the sixth. A deleted room is named by the ID it had.
  const Case cases[] = {
      {"nothing committed", {}, ""},
      {"a room's version moved twice",
       {"UPDATE ROOM_VERSION SET VERSION = 2 WHERE ID_ROOM = 1",
        "UPDATE ROOM_VERSION SET VERSION = 3 WHERE ID_ROOM = 1"},
       "1"},
      {"a room appeared", {"INSERT INTO ROOM_VERSION VALUES (9, 1)"}, "9"},
      {"a room went", {"DELETE FROM ROOM_VERSION WHERE ID_ROOM = 2"}, "2"},
      {"the sessions' version moved", {"UPDATE SITE_SESSION_VERSION SET VERSION = 5"}, "-7"},
      {"a room and the sessions",
       {"UPDATE ROOM_VERSION SET VERSION = 4 WHERE ID_ROOM = 9", "UPDATE SITE_SESSION_VERSION SET VERSION = 6"},
       "-7 9"},
      {"a commit that moves no version", {"CREATE TABLE OTHER (A INTEGER)", "INSERT INTO OTHER VALUES (1)"}, ""},
      {"a version rewritten unchanged", {"UPDATE ROOM_VERSION SET VERSION = VERSION"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each statement commits by itself, so a case with two of them moves the file twice before a
    // single poll.
    for (const char* sql : c.sql) writer_.Execute(sql);
    EXPECT_EQ(Changed(watch), c.changed);
    EXPECT_EQ(Changed(watch), "") << "a second poll finds nothing new";
  }
}

TEST_F(SqliteChangeWatchTest, AFileGoneFailsUntilItIsBackOnAFreshConnection) {
  SqliteChangeWatch watch("db=" + file_, kVersions, kSessions);
  ASSERT_EQ(Changed(watch), "fresh");
  // On POSIX systems an open file follows its rename, so the old connection could go on reading.
  // The watch has to notice that the path no longer leads there.
  std::filesystem::rename(file_, file_ + ".away");
  EXPECT_EQ(Changed(watch), "failed") << "the open connection's file moved";
  EXPECT_EQ(Changed(watch), "failed") << "no file to open, and none is created";
  // SQLite by default creates a missing file when it opens one, which would leave an empty
  // database in place of the real one.
  EXPECT_FALSE(std::filesystem::exists(file_));
  std::filesystem::rename(file_ + ".away", file_);
  EXPECT_EQ(Changed(watch), "fresh");
  EXPECT_EQ(Changed(watch), "");

  // A database without the versions' tables cannot be watched.
  SqliteChangeWatch elsewhere("db=" + (directory_ / "none.db").string(), kVersions, kSessions);
  EXPECT_EQ(Changed(elsewhere), "failed");
  Connection other;
  other.Open("sqlite3://db=" + (directory_ / "bare.db").string());
  other.Execute("CREATE TABLE ROOM (ID_ROOM INTEGER)");
  // This file exists but lacks both version tables, so the failure comes from the statement and
  // not from opening.
  SqliteChangeWatch bare("db=" + (directory_ / "bare.db").string(), kVersions, kSessions);
  EXPECT_EQ(Changed(bare), "failed");
  other.Close();
  // TearDown drops only the pool of connect_string_, so this second one is dropped here.
  SessionPool::Discard("sqlite3://db=" + (directory_ / "bare.db").string());
}

}  // namespace
}  // namespace corvalo::db
