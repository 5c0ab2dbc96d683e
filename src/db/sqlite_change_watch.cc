#include "db/sqlite_change_watch.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

namespace corvalo::db {

using namespace sqlite_api;  // SOCI wraps the SQLite API in it

namespace {

// A reader waits for the engine's own short locks (a WAL recovery) rather
// than dropping every held state over one of them.
constexpr int kBusyMilliseconds = 100;

// The SOCI string opening the same file read-only, without creating it.
std::optional<std::string> ReadOnly(const std::string& backend_string) {
  if (backend_string.find('=') != std::string::npos) return backend_string + " readonly=1";
  if (backend_string.find('"') != std::string::npos) return std::nullopt;
  return "db=\"" + backend_string + "\" readonly=1";
}

sqlite3_stmt* Prepare(sqlite3* connection, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(connection, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

}  // namespace

SqliteChangeWatch::SqliteChangeWatch(std::string backend_string, std::string versions, int32_t sessions_key)
    : backend_string_(std::move(backend_string)), versions_(std::move(versions)), sessions_key_(sessions_key) {}

SqliteChangeWatch::~SqliteChangeWatch() { Close(); }

bool SqliteChangeWatch::Open() {
  const std::optional<std::string> read_only = ReadOnly(backend_string_);
  if (!read_only) return false;
  try {
    session_ = std::make_unique<soci::session>(*soci::factory_sqlite3(), *read_only);
  } catch (const std::exception&) {
    session_.reset();
    return false;
  }
  connection_ = static_cast<soci::sqlite3_session_backend*>(session_->get_backend())->conn_;
  sqlite3_busy_timeout(connection_, kBusyMilliseconds);
  data_version_ = Prepare(connection_, "PRAGMA data_version");
  room_versions_ = Prepare(connection_, versions_.c_str());
  if (data_version_ == nullptr || room_versions_ == nullptr) {
    Close();
    return false;
  }
  return true;
}

void SqliteChangeWatch::Close() {
  sqlite3_finalize(data_version_);
  sqlite3_finalize(room_versions_);
  data_version_ = nullptr;
  room_versions_ = nullptr;
  connection_ = nullptr;
  session_.reset();
}

bool SqliteChangeWatch::ReadVersions(std::unordered_map<int32_t, int64_t>& rooms, int64_t& sessions) {
  sessions = 0;
  int result = SQLITE_ROW;
  while ((result = sqlite3_step(room_versions_)) == SQLITE_ROW) {
    const int64_t version = sqlite3_column_int64(room_versions_, 1);
    if (sqlite3_column_type(room_versions_, 0) == SQLITE_NULL) {
      sessions = version;
    } else {
      rooms[static_cast<int32_t>(sqlite3_column_int64(room_versions_, 0))] = version;
    }
  }
  sqlite3_reset(room_versions_);
  return result == SQLITE_DONE;
}

std::optional<SqliteChangeWatch::Seen> SqliteChangeWatch::Poll() {
  Seen seen;
  if (connection_ == nullptr) {
    if (!Open()) return std::nullopt;
    seen.fresh = true;
  }
  // A file renamed or replaced under the open connection would keep showing
  // the old one, which nobody writes any more.
  int moved = 0;
  if (sqlite3_file_control(connection_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0) {
    Close();
    return std::nullopt;
  }
  if (sqlite3_step(data_version_) != SQLITE_ROW) {
    sqlite3_reset(data_version_);
    Close();
    return std::nullopt;
  }
  const int64_t data_version = sqlite3_column_int64(data_version_, 0);
  sqlite3_reset(data_version_);
  if (!seen.fresh && data_version == last_data_version_) return seen;

  // Read after data_version: a commit in between is read now and seen
  // again, harmlessly, by the next poll.
  std::unordered_map<int32_t, int64_t> rooms;
  int64_t sessions = 0;
  if (!ReadVersions(rooms, sessions)) {
    Close();
    return std::nullopt;
  }
  last_data_version_ = data_version;
  if (!seen.fresh) {
    for (const auto& [room, version] : rooms) {
      auto before = rooms_.find(room);
      if (before == rooms_.end() || before->second != version) seen.changed.push_back(room);
    }
    for (const auto& [room, version] : rooms_) {
      if (!rooms.contains(room)) seen.changed.push_back(room);
    }
    if (sessions != sessions_) seen.changed.push_back(sessions_key_);
  }
  rooms_ = std::move(rooms);
  sessions_ = sessions;
  return seen;
}

}  // namespace corvalo::db
