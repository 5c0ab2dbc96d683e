// The kinds of chat event, as CHAT.ID_CHATEVENT stores them.
#ifndef CORVALO_STORE_CHAT_EVENT_CODE_H_
#define CORVALO_STORE_CHAT_EVENT_CODE_H_

#include <cstdint>

namespace corvalo::store {

// The stored numbers are the enumerators' values and never change. Every
// kind but the two messages is a system event: no user columns, the user
// named only inside its stored text.
enum class EventCode : int32_t {
  kEntered = 1,         // entered the room
  kQuit = 2,            // left the room
  kPublicMessage = 3,   // a message to everyone: a sender, no recipient
  kPrivateMessage = 4,  // a message to one: a sender and a recipient
  kTimedOut = 5,        // put out of the room for silence
  kBreak = 6,           // went on a break
  kBack = 7,            // came back from a break
};

constexpr int32_t kFirstEventCode = static_cast<int32_t>(EventCode::kEntered);
constexpr int32_t kLastEventCode = static_cast<int32_t>(EventCode::kBack);

constexpr int32_t ToInt(EventCode code) { return static_cast<int32_t>(code); }

// A code as read from a row or a request is a plain number, which may be
// none of the kinds (the list skips such a row); it compares with a kind.
constexpr bool operator==(int32_t value, EventCode code) { return value == ToInt(code); }

// Whether the code is a typed message, public or private.
constexpr bool IsMessage(int32_t value) {
  return value == EventCode::kPublicMessage || value == EventCode::kPrivateMessage;
}

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_EVENT_CODE_H_
