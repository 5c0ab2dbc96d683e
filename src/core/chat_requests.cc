/*
 * Resolves the QUERY text of a request to the Vintalk member that runs it by scanning one constant
 * table. The kind of a request is derived from the same scan, so a row decides both what runs and
 * how the request is classed.
 */
#include "core/chat_requests.h"

#include "core/vintalk.h"

namespace corvalo::core {
namespace {

constexpr RequestKind kFrame = RequestKind::kFrame;
constexpr RequestKind kAction = RequestKind::kAction;

// Kept sorted by QUERY value.
constexpr ChatRequest kRequests[] = {
    {"BORDER", kFrame, &Vintalk::ShowBorder},
    {"CHAT_FRAME", kFrame, &Vintalk::ShowFrame},
    {"CHAT_HEADER", kFrame, &Vintalk::ShowHeader},
    {"CHAT_MSG_FORM", kFrame, &Vintalk::ShowForm},
    {"CHAT_MSG_LIST", kFrame, &Vintalk::ShowList},
    {"CHAT_MSG_SAVE", kAction, &Vintalk::SaveMsg},
    {"CHAT_MSG_SORT", kFrame, &Vintalk::ShowColumns},
    {"CHAT_QUIT", kAction, &Vintalk::ChatQuit},
    {"CHAT_SEARCH", kFrame, &Vintalk::ShowSearch},
    {"CHAT_SYNC", kFrame, &Vintalk::ShowSync},
    {"CHAT_USER_CONNECT", kAction, &Vintalk::ConnectUser},
    {"CHAT_USER_DISCONNECT", kAction, &Vintalk::DisconnectUser},
    {"CHAT_USER_LIST", kFrame, &Vintalk::ShowUser},
};

}  // namespace

std::span<const ChatRequest> ChatRequests() { return kRequests; }

const ChatRequest* FindChatRequest(std::string_view query) {
  // The scan does not rely on the sort order. An empty query equals no row and falls through to
  // nullptr, which KindOfQuery reports as kEntry.
  for (const ChatRequest& request : kRequests) {
    if (request.query == query) return &request;
  }
  return nullptr;
}

RequestKind KindOfQuery(std::string_view query) {
  const ChatRequest* request = FindChatRequest(query);
  return request == nullptr ? RequestKind::kEntry : request->kind;
}

}  // namespace corvalo::core
