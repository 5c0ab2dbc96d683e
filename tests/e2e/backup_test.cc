// Guards `corvalo backup` as an operator runs it: a copy of a SQLite database
// taken while another session holds a write open holds what was committed
// and nothing else, is a whole database, and is mode 0600 under a loose
// umask; an existing file is kept unless --force; a PostgreSQL database, the
// database itself and a missing folder are refused and leave nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/recordset.h"
#include "db/session_pool.h"
#include "support/run_command.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using testing::CommandResult;
using testing::RunCorvalo;
using testing::ShellQuoted;

// Reads the room titles of one SQLite file in ID order, through a connection string of its own. It
// also runs SQLite's integrity check on the file, so a test that compares titles proves at the
// same time that the file is a whole database. That check is an EXPECT, so the titles are still
// returned when it fails.
std::vector<std::string> Titles(const std::string& file) {
  const std::string connect = "sqlite3://db=" + file;
  std::vector<std::string> titles;
  {
    // The inner block ends the connection's life before Discard is called for the same string.
    db::Connection connection;
    connection.Open(connect);
    for (auto rows = connection.Query("SELECT TITLE FROM ROOM ORDER BY ID_ROOM"); !rows->Eof(); rows->MoveNext()) {
      titles.push_back(rows->Field(size_t{0}).ToText());
    }
    EXPECT_EQ(connection.Query("PRAGMA integrity_check")->Field(size_t{0}).ToText(), "ok");
  }
  // The first test reads copy.db again under this same string after --force has replaced it, so a
  // session on the earlier file must not be kept for reuse.
  db::SessionPool::Discard(connect);
  return titles;
}

// Gives a test its own folder holding corvalo.db with one committed room, and a destination beside
// it that does not exist yet. The folder name carries the process id, so test processes running
// side by side do not share files.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("corvalo-backup-" + std::to_string(::getpid()));
    // A run that ended early under the same process id may have left files here; remove_all
    // accepts a folder that is not there.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    database_ = "sqlite3://db=" + (folder_ / "corvalo.db").string();
    destination_ = (folder_ / "copy.db").string();
    ASSERT_EQ(RunCorvalo("init-db --db " + ShellQuoted(database_)).status, 0);
    ASSERT_EQ(RunCorvalo("rooms --db " + ShellQuoted(database_) + " add Lobby").status, 0);
  }
  void TearDown() override {
    // The sessions on the database are discarded before its file is deleted with the folder.
    db::SessionPool::Discard(database_);
    std::filesystem::remove_all(folder_);
  }
  // `more` is joined to the command line as it stands, so it has to bring its own leading space,
  // as " --force" does.
  CommandResult Backup(const std::string& more = "") {
    return RunCorvalo("backup " + ShellQuoted(destination_) + " --db " + ShellQuoted(database_) + more);
  }
  std::vector<std::string> FolderFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    // directory_iterator promises no order, and the caller compares two of these lists element by
    // element.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path folder_;
  std::string database_;
  std::string destination_;
};

TEST_F(BackupTest, CopiesWhatIsCommittedWhileAWriteIsOpen) {
  // The command inherits this umask. Under 022 a file created with mode 0666 would end up 0644, so
  // the 0600 checked below has to come from the command itself.
  const mode_t umask_before = ::umask(022);
  db::Connection writer;
  writer.Open(database_);
  {
    // Room 2 is inserted but not committed while the backup runs, so the copy must succeed beside
    // an open write and still hold Lobby alone.
    db::WriteTransaction open_write(writer, {"ROOM"});
    writer.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'not yet committed')");
    CommandResult run = Backup();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("backup: " + destination_ + " written"), std::string::npos) << run.output;
    // Committing after the backup makes the database differ from the first copy. From here on, one
    // title means the old copy and two titles mean a new one.
    open_write.Commit();
  }
  struct stat status {};
  ASSERT_EQ(::stat(destination_.c_str(), &status), 0);
  // The mask drops the file type bits: a regular file's st_mode of 0100600 becomes 0600.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(Titles(destination_), std::vector<std::string>{"Lobby"});

  // An existing copy is kept unless told, then replaced whole.
  CommandResult again = Backup();
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("exists (--force replaces it)"), std::string::npos) << again.output;
  // The database has two rooms by now, so a copy still holding just Lobby shows that the refused
  // run did not touch it.
  EXPECT_EQ(Titles(destination_), std::vector<std::string>{"Lobby"});
  CommandResult forced = Backup(" --force");
  EXPECT_EQ(forced.status, 0) << forced.output;
  EXPECT_EQ(Titles(destination_), (std::vector<std::string>{"Lobby", "not yet committed"}));
  // The mode is read again because a replacement may be a new file with a mode of its own.
  ASSERT_EQ(::stat(destination_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ::umask(umask_before);
}

TEST_F(BackupTest, RefusalsLeaveNothingBehind) {
  // Taken before the first refusal and compared at the end, so a leftover temporary file shows as
  // well as a half-written copy.
  const std::vector<std::string> before = FolderFiles();
  struct Case {
    std::string arguments;
    int status;
    std::string says;
  };
  const std::string database_file = (folder_ / "corvalo.db").string();
  // The first case passes --force, so its refusal cannot be the one for an existing file. Status 1
  // is a refused backup and 2 a usage error, here the missing destination.
  const std::vector<Case> cases = {
      {"backup " + ShellQuoted(database_file) + " --force --db " + ShellQuoted(database_), 1, "is the database itself"},
      {"backup " + ShellQuoted((folder_ / "no-such-folder" / "copy.db").string()) + " --db " + ShellQuoted(database_),
       1, "cannot create a file beside"},
      {"backup " + ShellQuoted(destination_) + " --db 'postgresql://host=127.0.0.1 port=1 dbname=x'", 1, "error 1100"},
      {"backup --db " + ShellQuoted(database_), 2, "takes one operand"},
  };
  for (const Case& c : cases) {
    CommandResult run = RunCorvalo(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ": " << run.output;
  }
  EXPECT_EQ(FolderFiles(), before);
  // The first case aimed --force at the live database, so its content is checked as well as its
  // name.
  EXPECT_EQ(Titles(database_file), std::vector<std::string>{"Lobby"});
}

// A PostgreSQL database is pg_dump's: the verb says so rather than failing
// somewhere inside.
class BackupEngineTest : public testing::DatabaseTest {};

TEST_P(BackupEngineTest, CopiesSqliteOnly) {
  ASSERT_EQ(RunCorvalo("init-db --db " + ShellQuoted(connect_string())).status, 0);
  const std::string destination =
      (std::filesystem::temp_directory_path() / ("corvalo-engine-" + std::to_string(::getpid()) + ".db")).string();
  // This destination lies outside a folder that the fixture clears, so the test removes it before
  // and after; remove accepts a missing file.
  std::filesystem::remove(destination);
  CommandResult run = RunCorvalo("backup " + ShellQuoted(destination) + " --db " + ShellQuoted(connect_string()));
  // The same command runs on both engines, and the branch picks what to expect: a file on SQLite,
  // and on PostgreSQL a refusal that names the other tool and creates no file.
  if (engine() == db::Engine::kSqlite) {
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::filesystem::exists(destination));
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("a PostgreSQL database is backed up with pg_dump"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
  std::filesystem::remove(destination);
}

CORVALO_INSTANTIATE_DATABASE_TEST(BackupEngineTest);

}  // namespace
}  // namespace corvalo
