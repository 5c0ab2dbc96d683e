/*
 * Copies a live SQLite database into a temporary file beside the destination, then puts it in
 * place with a rename. The refusals come first, before anything is created. From mkstemp on, every
 * failure is thrown inside the try block or passes through it, so the catch can close the target
 * and remove the temporary file before rethrowing.
 */
#include "db/sqlite_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "db/db_error.h"

namespace corvalo::db {

using namespace sqlite_api;  // SOCI wraps the SQLite API in it

namespace {

// A writer's checkpoint can hold the file's lock for a moment; the backup
// waits that long rather than failing.
constexpr int kBusyRetries = 200;
// With kBusyRetries this bounds the wait: 200 pauses of 50 ms, about 10 s.
constexpr auto kBusyPause = std::chrono::milliseconds(50);

[[noreturn]] void Fail(const std::string& what) { throw DbError("backup: " + what); }

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Flushes a file or folder to disk.
void Sync(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) Fail(SystemError("cannot open", path));
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) Fail(SystemError("cannot flush", path));
}

}  // namespace

int64_t BackupSqlite(Connection& connection, const std::string& destination, bool replace) {
  if (connection.engine() != Engine::kSqlite) {
    Fail("copies SQLite databases; a PostgreSQL database is backed up with pg_dump");
  }
  // Borrowed from the connection's session, so it is not closed here.
  sqlite3* source = static_cast<soci::sqlite3_session_backend*>(connection.session().get_backend())->conn_;
  const char* source_file = sqlite3_db_filename(source, "main");
  std::error_code error;
  const bool exists = std::filesystem::exists(destination, error);
  // Compares the files themselves rather than their names, so a link or another spelling of the
  // path is caught; `replace` does not override it.
  if (exists && source_file != nullptr && std::filesystem::equivalent(source_file, destination, error)) {
    Fail("the destination " + destination + " is the database itself");
  }
  if (exists && !replace) Fail("the destination " + destination + " exists (--force replaces it)");
  if (exists && !std::filesystem::is_regular_file(destination, error)) {
    Fail("the destination " + destination + " is not a file");
  }

  // mkstemp makes the file 0600 whatever the umask; SQLite then writes into it.
  std::string temporary = destination + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail(SystemError("cannot create a file beside", destination));
  ::close(fd);
  sqlite3* target = nullptr;
  try {
    // SQLite usually hands back a handle even when the open fails, and it carries the message;
    // null means it could not allocate one.
    if (sqlite3_open_v2(temporary.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      Fail("cannot open " + temporary + ": " + (target ? sqlite3_errmsg(target) : "out of memory"));
    }
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (backup == nullptr) Fail(std::string("cannot start: ") + sqlite3_errmsg(target));
    // One step of every page: a single read of the source, so the copy is
    // one moment of it even while writers commit.
    int step = SQLITE_OK;
    for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
      // -1 asks for all remaining pages, so success is SQLITE_DONE, not SQLITE_OK.
      step = sqlite3_backup_step(backup, -1);
      if (step != SQLITE_BUSY && step != SQLITE_LOCKED) break;
      std::this_thread::sleep_for(kBusyPause);
    }
    // Read before the finish, which frees the backup object.
    const int64_t pages = sqlite3_backup_pagecount(backup);
    sqlite3_backup_finish(backup);
    // Retries that ran out leave SQLITE_BUSY or SQLITE_LOCKED in `step` and fail here.
    if (step != SQLITE_DONE) Fail(std::string("the copy failed: ") + sqlite3_errstr(step));
    if (sqlite3_close(target) != SQLITE_OK) {
      target = nullptr;
      Fail("cannot close " + temporary);
    }
    // Keeps the catch from closing the handle twice.
    target = nullptr;
    // Flushed before the rename, so the final name does not reach disk ahead of its contents.
    Sync(temporary, O_RDONLY);
    if (::chmod(temporary.c_str(), 0600) != 0) Fail(SystemError("cannot set the mode of", temporary));
    if (::rename(temporary.c_str(), destination.c_str()) != 0) Fail(SystemError("cannot rename onto", destination));
    // A bare "copy.db" has an empty parent path; making it absolute first yields the working
    // folder.
    const std::filesystem::path folder = std::filesystem::absolute(destination).parent_path();
    Sync(folder.string(), O_RDONLY | O_DIRECTORY);
    return pages;
  } catch (...) {
    if (target != nullptr) sqlite3_close(target);
    ::unlink(temporary.c_str());
    ::unlink((temporary + "-journal").c_str());
    throw;
  }
}

}  // namespace corvalo::db
