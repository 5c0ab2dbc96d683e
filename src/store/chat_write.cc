#include "store/chat_write.h"

#include <array>
#include <string_view>

namespace corvalo::store {
namespace {

// The lock order of every chat change.
constexpr std::array<std::string_view, 5> kChatTables = {"ROOM", "USERS", "ROOM_CHATUSER", "CHAT", "ROOM_CHAT"};

}  // namespace

ChatWrite::ChatWrite(db::Connection& connection) : transaction_(connection, kChatTables) {}

}  // namespace corvalo::store
