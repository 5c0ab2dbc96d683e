// ChangeListener: a database's announcements of changed rooms and sessions.
//
// One listener per connection string lives for the rest of the process once
// started, with a thread and a connection of its own (outside the pool):
//   - PostgreSQL: a libpq connection LISTENs on a channel and counts, per
//     room, the notifications whose payload is "SCHEMA ID_ROOM" for the
//     schema that connection works in ("SCHEMA S", a change of the site's
//     sessions, counts under kSessions).
//   - SQLite: a read-only connection polls the file every kPollInterval
//     (db/sqlite_change_watch.h) and counts a change of every room whose
//     ROOM_VERSION row moved, and of kSessions when the sessions' version
//     did. Another process's commit is counted by the first poll that
//     begins after it.
// A caller that wants to keep something about a room takes a Mark before it
// reads the database, and may trust what it read while the room's Mark stays
// the same. While the connection is down there is no Mark (read the
// database); each new connection starts a new epoch, so every Mark taken
// before it differs from those after. The thread reconnects by itself.
//
// The process's own writes need not wait for their announcement: NoteChange
// moves the room's Mark in every listener of the process at once.
//
// Safe to use from several threads.
#ifndef CORVALO_DB_CHANGE_LISTENER_H_
#define CORVALO_DB_CHANGE_LISTENER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvalo::db {

class ChangeListener {
 public:
  // What was known of a room at one moment: equal Marks mean no change
  // announced in between.
  struct Mark {
    uint64_t epoch = 0;
    uint64_t change = 0;
    bool operator==(const Mark&) const = default;
  };

  // The key under which changes of the site's sessions are counted.
  static constexpr int32_t kSessions = INT32_MIN;

  // How often a SQLite listener looks at its file.
  static constexpr std::chrono::milliseconds kPollInterval{20};

  // The listener of a connection string, started on first use: on
  // PostgreSQL ("postgresql://") on `channel`, otherwise polling the SQLite
  // file with `sqlite_versions` (SqliteChangeWatch's statement). Both are the
  // store's. The connection string's secrets stay inside the listener.
  static std::shared_ptr<ChangeListener> For(std::string_view connect_string, std::string_view channel,
                                             std::string_view sqlite_versions);

  // Stops and forgets a string's listener (a test dropping its database).
  static void Discard(std::string_view connect_string);

  // A room of every listener changed (id_room), or every room (nullopt): the
  // process's own committed write.
  static void NoteChange(std::optional<int32_t> id_room);

  ~ChangeListener();
  ChangeListener(const ChangeListener&) = delete;
  ChangeListener& operator=(const ChangeListener&) = delete;

  // The room's Mark; nullopt while the listener is not listening.
  std::optional<Mark> MarkOf(int32_t id_room) const;

  // Waits until the listener listens, up to `timeout`; whether it does.
  bool WaitUntilListening(std::chrono::milliseconds timeout) const;

  // Waits, up to `timeout`, until every commit made before this call moved
  // its Marks; whether the listener listens then. SQLite: until a poll that
  // began after the call has ended. PostgreSQL: a connection of its own sends
  // a marker on the channel and this waits until the listener has it, since
  // the server delivers notifications in the order of their commits; false
  // when that connection fails.
  bool AwaitChangesSeen(std::chrono::milliseconds timeout) const;

  // The server's process id of the listening connection, 0 when down and on
  // SQLite.
  int backend_pid() const;

  struct State;

 private:
  explicit ChangeListener(std::shared_ptr<State> state);
  // A new listener of the string, its thread started (For's registry keeps it).
  static std::shared_ptr<ChangeListener> Start(std::string_view connect_string, std::string_view channel,
                                               std::string_view sqlite_versions);
  std::shared_ptr<State> state_;
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_CHANGE_LISTENER_H_
