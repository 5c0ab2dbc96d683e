// The chat's requests: every QUERY value the chat page answers, what kind
// of request it is and the member of Vintalk that runs it. The dispatch
// (show_room.cc), the site's refusals of cross-site or unposted changes, the
// metrics' labels and the tests all read this one table, so a new frame or
// action is one row of it (chat_requests.cc).
#ifndef CORVALO_CORE_CHAT_REQUESTS_H_
#define CORVALO_CORE_CHAT_REQUESTS_H_

#include <span>
#include <string_view>

namespace corvalo::core {

class Vintalk;

enum class RequestKind {
  kFrame,   // shows a frame, changes nothing
  kAction,  // changes the room: posted by the chat window's own forms only
  kEntry,   // any other QUERY, or none: enters the room; window.open makes it a GET
};

struct ChatRequest {
  std::string_view query;  // the QUERY value, matched exactly (case and all)
  RequestKind kind;        // kFrame or kAction; entry is what no row names
  void (Vintalk::*run)();  // the frame's renderer or the action
};

// Every row, sorted by QUERY value (the order of the metrics' labels). The
// table is static and lives as long as the program.
std::span<const ChatRequest> ChatRequests();

// The row whose QUERY is exactly `query`, or nullptr: the request enters
// the room.
const ChatRequest* FindChatRequest(std::string_view query);

// The kind of the request whose QUERY is `query`: kEntry when no row names it.
RequestKind KindOfQuery(std::string_view query);

}  // namespace corvalo::core

#endif  // CORVALO_CORE_CHAT_REQUESTS_H_
