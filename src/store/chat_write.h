// ChatWrite: the one kind of write transaction the chat's changes use.
//
// Every change of a room (entry, a posted event, a break, a return, a leave,
// a registration) runs inside one ChatWrite. It locks the chat's tables
// always in the same order (ROOM, USERS, ROOM_CHATUSER, CHAT, ROOM_CHAT), so
// two changes never wait on each other in a cycle, and a new writer cannot
// forget a table: on SQLite it is BEGIN IMMEDIATE, on PostgreSQL the five
// tables in SHARE ROW EXCLUSIVE mode (db::WriteTransaction).
//
// Times are taken inside the write, once its locks are held (a Clock), so
// that a higher event number never carries an earlier time.
#ifndef CORVALO_STORE_CHAT_WRITE_H_
#define CORVALO_STORE_CHAT_WRITE_H_

#include <functional>

#include "automation/date_time.h"
#include "db/connection.h"
#include "db/db_error.h"

namespace corvalo::store {

// The time of a change, asked for once its locks are held.
using Clock = std::function<automation::DateTime()>;

class ChatWrite {
 public:
  // Begins the transaction and takes the locks; DbError when it cannot.
  explicit ChatWrite(db::Connection& connection);
  ChatWrite(const ChatWrite&) = delete;
  ChatWrite& operator=(const ChatWrite&) = delete;

  // Makes the changes durable; leaving the scope without it rolls them back.
  void Commit() { transaction_.Commit(); }

 private:
  db::WriteTransaction transaction_;
};

// How many times a change is tried when the engine gives up on it.
inline constexpr int kChatWriteAttempts = 3;

// Runs `change(write)` in a new ChatWrite; `change` commits when it should
// (returning without a commit rolls back). A change that meets a deadlock or
// a serialization failure is rolled back and run again from the start, up to
// kChatWriteAttempts in all; other failures pass through at once.
template <class Change>
auto RunChatWrite(db::Connection& connection, Change&& change) -> decltype(change(std::declval<ChatWrite&>())) {
  for (int attempt = 1;; ++attempt) {
    try {
      ChatWrite write(connection);
      return change(write);
    } catch (const db::DbError& error) {
      if (!error.retryable() || attempt == kChatWriteAttempts) throw;
    }
  }
}

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_WRITE_H_
