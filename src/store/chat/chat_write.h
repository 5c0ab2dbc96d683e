// ChatWrite: the one kind of write transaction the chat's changes use.
//
// Every change of a room (entry, a posted event, a break, a return, a leave,
// a registration) runs inside one ChatWrite. On SQLite it is BEGIN IMMEDIATE
// (one writer at a time anyway). On PostgreSQL a ChatWrite locks no more than
// its change needs, always in the same order, so that two changes never wait
// on each other in a cycle:
//
//   1. the ROOM table: ROW EXCLUSIVE for a change of one room, EXCLUSIVE for
//      a change of the whole site (which thus waits for every room's writer
//      and holds off new ones);
//   2. the room's ROOM row FOR UPDATE (a change of one room): the lock that
//      serializes the writers of one room, and only of that room;
//   3. the other chat tables (USERS, ROOM_CHATUSER, CHAT, ROOM_CHAT): SHARE
//      ROW EXCLUSIVE for a change that checks across rooms (entries, breaks,
//      leaves, the site's changes), ROW EXCLUSIVE for a posted event, so that
//      posts in different rooms run side by side.
//
// Event numbers come from a sequence on PostgreSQL (store/schema/next_id.h)
// and are taken once the room's lock is held: within a room they become
// visible in the order of their numbers.
//
// Times are taken inside the write, once its locks are held (a Clock), so
// that a higher event number never carries an earlier time.
#ifndef CORVALO_STORE_CHAT_CHAT_WRITE_H_
#define CORVALO_STORE_CHAT_CHAT_WRITE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "automation/date_time.h"
#include "db/connection.h"
#include "db/db_error.h"

namespace corvalo::store {

// The time of a change, asked for once its locks are held.
using Clock = std::function<automation::DateTime()>;

// Whether the visitor who makes a change may still act under its name,
// asked inside the change's ChatWrite once its locks are held, so that what
// another host has just ended (the site's session, by a logout or a ban,
// store/site/site_sessions.h) refuses the change in the same transaction that
// would make it. Empty: the visitor is who the caller names.
using VisitorCheck = std::function<bool(db::Connection& connection)>;

// The visitor's user number inside a change: that of `user_name` (exactly),
// -1 when not registered or when `check` refuses it, so that the change
// goes on as for a visitor without a name.
int32_t FindVisitorId(db::Connection& connection, std::string_view user_name, const VisitorCheck& check);

// What a ChatWrite changes, which decides what it locks on PostgreSQL.
enum class ChatScope {
  kSite,  // any room: every room's writers wait
  kRoom,  // one room, with checks across rooms (who is present where)
  kPost,  // one room's events and its poster's visit only
};

class ChatWrite {
 public:
  // Begins the transaction and takes the locks of a change of the whole site;
  // DbError when it cannot.
  explicit ChatWrite(db::Connection& connection);
  // The same for a change of room `id_room` only (kRoom or kPost). A room that
  // does not exist locks no row; the change finds it missing itself.
  ChatWrite(db::Connection& connection, ChatScope scope, int32_t id_room);
  ChatWrite(const ChatWrite&) = delete;
  ChatWrite& operator=(const ChatWrite&) = delete;

  // Makes the changes durable; leaving the scope without it rolls them back.
  // On PostgreSQL this process's held room states learn of it at once
  // (store/chat/held_room_states.h), before the database's notification arrives.
  void Commit();

 private:
  db::Connection& connection_;
  std::optional<int32_t> room_;  // nullopt: the whole site
  db::WriteTransaction transaction_;
};

// How many times a change is tried when the engine gives up on it.
inline constexpr int kChatWriteAttempts = 3;

// How many chat changes of this process were run again after a deadlock or
// a serialization failure: with every write taking its locks in one order,
// it stays 0.
uint64_t ChatWriteRetries();
void CountChatWriteRetry();

// Runs `change(write)` in a new ChatWrite (`open(connection)` makes it);
// `change` commits when it should (returning without a commit rolls back). A
// change that meets a deadlock or a serialization failure is rolled back and
// run again from the start, up to kChatWriteAttempts in all; other failures
// pass through at once.
template <class Open, class Change>
auto RunChatWriteWith(db::Connection& connection, Open&& open, Change&& change)
    -> decltype(change(std::declval<ChatWrite&>())) {
  for (int attempt = 1;; ++attempt) {
    try {
      ChatWrite write = open(connection);
      return change(write);
    } catch (const db::DbError& error) {
      if (!error.retryable() || attempt == kChatWriteAttempts) throw;
      CountChatWriteRetry();
    }
  }
}

// A change of the whole site.
template <class Change>
auto RunChatWrite(db::Connection& connection, Change&& change) -> decltype(change(std::declval<ChatWrite&>())) {
  return RunChatWriteWith(
      connection, [](db::Connection& c) { return ChatWrite(c); }, std::forward<Change>(change));
}

// A change of one room.
template <class Change>
auto RunChatWrite(db::Connection& connection, ChatScope scope, int32_t id_room, Change&& change)
    -> decltype(change(std::declval<ChatWrite&>())) {
  return RunChatWriteWith(
      connection, [&](db::Connection& c) { return ChatWrite(c, scope, id_room); }, std::forward<Change>(change));
}

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_CHAT_WRITE_H_
