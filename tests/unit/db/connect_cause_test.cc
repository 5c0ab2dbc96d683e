// Guards the few words an operator gets for a database that cannot be
// opened: each engine message met in practice gives its cause, and an
// unknown one a plain phrase rather than nothing.
#include "db/connect_cause.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace corvalo::db {
namespace {

// Feeds engine error texts to the function that shortens them to a cause, and SQLite connect
// strings to the one that examines the folder of the database file. The first works on the engine
// and the message alone, so its table needs no server. The second looks at the real file system,
// so its test builds a small tree in the temporary folder and removes it at the end.
TEST(ConnectCauseTest, EngineMessagesGiveTheirCause) {
  // Some messages fit more than one cause, and the more telling one has to win. Where one server
  // refuses the connection and another is read-only, the answer is that only a standby answers,
  // not "connection refused". The "something new" rows pin the fallback phrase, which depends on
  // the engine.
  struct Case {
    Engine engine;
    const char* message;
    const char* cause;
  } cases[] = {
      {Engine::kPostgresql,
       "connection to server at \"10.0.0.5\", port 5432 failed: FATAL:  password authentication failed for user "
       "\"corvalo\"",
       "authentication failed"},
      {Engine::kPostgresql, "connection to server at \"10.0.0.5\", port 5432 failed: fe_sendauth: no password supplied",
       "authentication failed: no password was given"},
      {Engine::kPostgresql,
       "connection to server at \"10.0.0.5\", port 5432 failed: FATAL:  no pg_hba.conf entry for host \"10.0.0.9\"",
       "authentication failed: no pg_hba.conf entry lets this host in"},
      {Engine::kPostgresql,
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused  Is the server running on that host "
       "and accepting TCP/IP connections?",
       "connection refused"},
      {Engine::kPostgresql,
       "connection to server at \"10.0.0.5\", port 5432 failed: Connection refused  Is the server running on that "
       "host and accepting TCP/IP connections?  connection to server at \"10.0.0.6\", port 5432 failed: session is "
       "read-only",
       "no server takes writes: only a standby answers"},
      {Engine::kPostgresql,
       "connection to server at \"...\", port 5432 failed: FATAL:  database \"chat\" does not exist",
       "no such database"},
      {Engine::kPostgresql, "FATAL:  role \"chat\" does not exist", "no such role"},
      {Engine::kPostgresql, "could not translate host name \"db.example\" to address: Name or service not known",
       "unknown host name"},
      {Engine::kPostgresql, "connection to server at \"10.0.0.5\", port 5432 failed: timeout expired",
       "the server did not answer in time"},
      {Engine::kPostgresql, "FATAL:  the database system is starting up", "the server is starting up"},
      {Engine::kPostgresql, "invalid connection option \"colour\"", "malformed connection string: unknown option"},
      {Engine::kPostgresql, "something new", "the server refused the session"},
      {Engine::kSqlite, "Cannot establish connection to the database. unable to open database file",
       "cannot open file"},
      {Engine::kSqlite, "file is not a database", "the file is not a SQLite database"},
      {Engine::kSqlite, "something new", "cannot open the database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(ConnectCause(c.engine, c.message), c.cause);
  }
}

// The function returns a sentence naming the folder at fault, or an empty text when the folder is
// no obstacle.
TEST(ConnectCauseTest, ASqliteFilesFolderSaysWhatIsWrongWithIt) {
  namespace fs = std::filesystem;
  // The process number keeps test runs that go on at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("corvalo-folder-" + std::to_string(::getpid()));
  // Clears what an interrupted run with the same process number may have left behind.
  fs::remove_all(root);
  fs::create_directories(root);
  // A regular file placed where a folder is expected: "plain/chat.db" has a parent that exists but
  // cannot contain anything.
  std::ofstream(root / "plain") << "x";
  EXPECT_EQ(SqliteFolderProblem("db=" + (root / "missing/chat.db").string()),
            "the folder " + (root / "missing").string() + " does not exist");
  EXPECT_EQ(SqliteFolderProblem("db=" + (root / "plain/chat.db").string()),
            (root / "plain").string() + " is not a folder");
  // The database file itself does not exist, yet there is no complaint, since only its folder is
  // examined. The option after the blank must not be taken as part of the path.
  EXPECT_EQ(SqliteFolderProblem("db=" + (root / "chat.db").string() + " timeout=5"), "");
  // A bare path without "db=" is understood as the file name too.
  EXPECT_EQ(SqliteFolderProblem((root / "missing/x.db").string()),
            "the folder " + (root / "missing").string() + " does not exist");
  // An in-memory database has no folder, so there is nothing to report.
  EXPECT_EQ(SqliteFolderProblem("db=:memory:"), "");
  // The checks above are EXPECTs, which let the test go on after a failure, so this cleanup is
  // reached even then.
  fs::remove_all(root);
}

}  // namespace
}  // namespace corvalo::db
