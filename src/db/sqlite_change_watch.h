// SqliteChangeWatch: what changed in one SQLite database since the last look,
// for the polling thread of a SQLite ChangeListener (db/change_listener.h).
//
// It holds a read-only connection of its own (the C API, outside the pool),
// opened by the first Poll and after a failed one. A poll asks the engine's
// `PRAGMA data_version`, which moves when any other connection (of this
// process or another) committed; only then does it run `versions`, the
// statement its caller names (the store's, store/schema/schema.h), which reads
// every key's version as rows of (key, version) and the sessions' version
// under a null key, and names each key whose version differs from the
// previous read: a room whose row changed, appeared or went, and
// `sessions_key` when the sessions' version moved. Each key is named at most
// once per poll.
//
// It never creates the file: a missing file, one renamed or replaced since
// the connection opened, an I/O error or a missing table fail the poll.
//
// Not thread-safe: one thread polls.
#ifndef CORVALO_DB_SQLITE_CHANGE_WATCH_H_
#define CORVALO_DB_SQLITE_CHANGE_WATCH_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace soci {
class session;
}
namespace sqlite_api {
struct sqlite3;
struct sqlite3_stmt;
}  // namespace sqlite_api

namespace corvalo::db {

class SqliteChangeWatch {
 public:
  // What one poll found.
  struct Seen {
    bool fresh = false;            // the connection was (re)opened: its first versions, nothing to compare
    std::vector<int32_t> changed;  // the keys that moved since the previous poll (empty when fresh)
  };

  // `backend_string` is the SOCI string after "sqlite3://" ("db=FILE ..." or
  // a bare FILE); its secrets (none on SQLite) stay inside.
  SqliteChangeWatch(std::string backend_string, std::string versions, int32_t sessions_key);
  ~SqliteChangeWatch();
  SqliteChangeWatch(const SqliteChangeWatch&) = delete;
  SqliteChangeWatch& operator=(const SqliteChangeWatch&) = delete;

  // One look at the database; nullopt when it failed, and then the
  // connection is closed and the next poll opens a fresh one.
  std::optional<Seen> Poll();

 private:
  bool Open();
  void Close();
  // Reads every version; false on a failure.
  bool ReadVersions(std::unordered_map<int32_t, int64_t>& rooms, int64_t& sessions);

  std::string backend_string_;
  std::string versions_;
  int32_t sessions_key_;
  std::unique_ptr<soci::session> session_;  // opened `connection_`, which it owns
  sqlite_api::sqlite3* connection_ = nullptr;
  sqlite_api::sqlite3_stmt* data_version_ = nullptr;
  sqlite_api::sqlite3_stmt* room_versions_ = nullptr;  // and the sessions' version
  int64_t last_data_version_ = 0;
  std::unordered_map<int32_t, int64_t> rooms_;  // as last read
  int64_t sessions_ = 0;
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_SQLITE_CHANGE_WATCH_H_
