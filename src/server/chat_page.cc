// The chat page: every frame and form of a chat window comes back here.
#include <string_view>

#include "core/vintalk.h"
#include "server/site.h"
#include "server/state_change_guard.h"
#include "store/held_sessions.h"
#include "store/helper.h"
#include "store/room_state_cache.h"
#include "store/site_bans.h"
#include "store/site_sessions.h"

namespace corvalo::server {
namespace {

// What a chat request does, after its QUERY (the dispatch of the chat
// object's ShowRoom).
enum class ChatRequest {
  kFrame,   // shows a frame, changes nothing
  kAction,  // changes the room: posted by the chat window's own forms only
  kEntry,   // any other QUERY, or none: enters the room; window.open makes it a GET
};

ChatRequest KindOf(std::string_view query) {
  for (std::string_view action : {"CHAT_MSG_SAVE", "CHAT_QUIT", "CHAT_USER_CONNECT", "CHAT_USER_DISCONNECT"}) {
    if (query == action) return ChatRequest::kAction;
  }
  for (std::string_view frame : {"CHAT_SEARCH", "CHAT_HEADER", "CHAT_MSG_SORT", "CHAT_SYNC", "CHAT_MSG_LIST",
                                 "CHAT_MSG_FORM", "CHAT_USER_LIST", "BORDER", "CHAT_FRAME"}) {
    if (query == frame) return ChatRequest::kFrame;
  }
  return ChatRequest::kEntry;
}

}  // namespace

std::optional<store::SiteIdentity> Site::ChatVisitorOf(HttpPageContext& page, bool room_entry) const {
  const std::optional<std::string> id = SessionIdOf(page);
  if (!id) return std::nullopt;
  try {
    const automation::DateTime now = automation::DateTime::FromSeconds(host::UnixNow());
    // Outside an entry (which claims the name) the session may come from
    // memory: the heartbeat asks for it every RefreshRate.
    if (!room_entry) {
      if (std::optional<store::ChatSession> held = store::HeldChatSession(connect_string_, *id, now)) {
        if (held->held_elsewhere) return std::nullopt;
        return std::move(held->identity);
      }
    }
    const std::optional<db::ChangeListener::Mark> mark = store::SessionMark(connect_string_);
    auto connection = store::OpenDatabase(connect_string_);
    std::optional<store::ChatSession> session = store::ReadChatSession(*connection, *id, now);
    if (session && mark && !room_entry) store::KeepChatSession(*connection, connect_string_, *id, *session, *mark);
    if (session && session->banned) {
      // Out of every room, so that the window's heartbeat closes it as for a
      // visitor who left, and the others see it gone.
      store::PutOutOfEveryRoom(*connection, session->chat_name, [&page] { return page.server().Now(); });
      if (session->held_here) store::ReleaseName(*connection, *id);
      connection->Close();
      return std::nullopt;
    }
    bool holds = session && !session->held_elsewhere;
    if (session && room_entry && !session->held_here)
      holds = store::ClaimName(*connection, *id, session->chat_name, now);
    connection->Close();
    if (holds) return std::move(session->identity);
  } catch (const std::exception& e) {
    // The chat object then answers as for a visitor without a session, and
    // says so itself when the database is down.
    page.server().Log(std::string("the visitor's session cannot be read: ") + e.what());
  }
  return std::nullopt;
}

void Site::ShowChat(HttpPageContext& page) const {
  const ChatRequest kind = KindOf(page.request().Value("QUERY"));
  switch (kind) {
    case ChatRequest::kAction:
      if (RefusedAsCrossSite(page) || RefusedUnlessPosted(page)) return;
      break;
    case ChatRequest::kEntry:
      if (RefusedAsCrossSite(page)) return;
      break;
    case ChatRequest::kFrame:
      break;
  }
  auto object = page_host_.factory->Create("Corvalo.Vintalk");
  auto& chat = dynamic_cast<core::Vintalk&>(*object);
  chat.OnStartPage(*page.scripting_context());
  chat_settings_.Apply(chat);
  // The identity comes from the session record only, never from the request.
  if (std::optional<store::SiteIdentity> visitor = ChatVisitorOf(page, kind == ChatRequest::kEntry)) {
    chat.SetUserName(visitor->user_name);
    chat.SetFirstName(visitor->first_name);
    chat.SetLastName(visitor->last_name);
    chat.SetEmail(visitor->email);
  }
  chat.SetClientAddress(page.client().address);
  // The site's heartbeats answer from the rooms' states held in memory,
  // which needs the database's change signal (notifications on PostgreSQL,
  // a poll of the file on SQLite).
  store::HoldRoomStates(connect_string_);
  const std::string room_value = page.request().Value("room");
  automation::Variant room = room_value.empty() ? automation::Variant() : automation::Variant(room_value);
  chat.ShowRoom(room);
  chat.OnEndPage();
}

}  // namespace corvalo::server
