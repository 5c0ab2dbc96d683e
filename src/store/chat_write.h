// ChatWrite: the one kind of write transaction the chat's changes use.
//
// Every change of a room (entry, a posted event, a break, a return, a leave,
// a registration) runs inside one ChatWrite. It locks the chat's tables
// always in the same order (ROOM, USERS, ROOM_CHATUSER, CHAT, ROOM_CHAT), so
// two changes never wait on each other in a cycle, and a new writer cannot
// forget a table: on SQLite it is BEGIN IMMEDIATE, on PostgreSQL the five
// tables in SHARE ROW EXCLUSIVE mode (db::WriteTransaction).
#ifndef CORVALO_STORE_CHAT_WRITE_H_
#define CORVALO_STORE_CHAT_WRITE_H_

#include "db/connection.h"

namespace corvalo::store {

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

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_WRITE_H_
