#include "store/chat/chat_write.h"

#include <atomic>

#include "db/change_listener.h"
#include "store/chat/chat_lookups.h"

namespace corvalo::store {
namespace {

using automation::Variant;

bool OnPostgresql(const db::Connection& connection) { return connection.engine() == db::Engine::kPostgresql; }

std::atomic<uint64_t> retries{0};

}  // namespace

ChatWrite::ChatWrite(db::Connection& connection) : ChatWrite(connection, ChatScope::kSite, 0) {}

ChatWrite::ChatWrite(db::Connection& connection, ChatScope scope, int32_t id_room)
    : connection_(connection),
      room_(scope == ChatScope::kSite ? std::nullopt : std::optional<int32_t>(id_room)),
      transaction_(connection, {}) {
  if (!OnPostgresql(connection)) return;
  if (scope == ChatScope::kSite) {
    connection.Execute("LOCK TABLE ROOM IN EXCLUSIVE MODE");
    connection.Execute("LOCK TABLE USERS, ROOM_CHATUSER, CHAT, ROOM_CHAT IN SHARE ROW EXCLUSIVE MODE");
    return;
  }
  // A post never writes ROOM: the row lock alone (ROW SHARE) does; a change
  // that stamps the room takes ROW EXCLUSIVE first, so that it waits for the
  // administration's ROOM changes before it holds anything.
  if (scope == ChatScope::kRoom) connection.Execute("LOCK TABLE ROOM IN ROW EXCLUSIVE MODE");
  connection.Query("SELECT ID_ROOM FROM ROOM WHERE ID_ROOM = ? FOR UPDATE", {Variant(id_room)});
  connection.Execute(scope == ChatScope::kRoom
                         ? "LOCK TABLE USERS, ROOM_CHATUSER, CHAT, ROOM_CHAT IN SHARE ROW EXCLUSIVE MODE"
                         : "LOCK TABLE ROOM_CHATUSER, CHAT, ROOM_CHAT IN ROW EXCLUSIVE MODE");
}

int32_t FindVisitorId(db::Connection& connection, std::string_view user_name, const VisitorCheck& check) {
  if (check && !check(connection)) return -1;
  return FindUserId(connection, user_name);
}

uint64_t ChatWriteRetries() { return retries.load(); }
void CountChatWriteRetry() { ++retries; }

void ChatWrite::Commit() {
  transaction_.Commit();
  db::ChangeListener::NoteChange(room_);
}

}  // namespace corvalo::store
