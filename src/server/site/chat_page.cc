// The chat page: every frame and form of a chat window comes back here.
#include <string_view>

#include "core/chat_requests.h"
#include "core/malformed_request.h"
#include "core/vintalk.h"
#include "server/site/site.h"
#include "server/site/state_change_guard.h"
#include "store/chat/held_room_states.h"
#include "store/schema/database_routines.h"
#include "store/site/held_sessions.h"
#include "store/site/site_bans.h"
#include "store/site/site_sessions.h"

namespace corvalo::server {
namespace {

// A request whose number field holds no number: the browser's fault, told
// in plain text, with nothing the page had written before.
void AnswerMalformed(HttpPageContext& page, std::string_view name) {
  page.written().clear();
  page.http_response().status = 400;
  page.http_response().SetHeader("Content-Type", "text/plain; charset=utf-8");
  page.response().Write("Bad request: " + std::string(name) + " is not a number this page accepts.\n");
}

automation::DateTime UtcNow() { return automation::DateTime::FromSeconds(host::UnixNow()); }

}  // namespace

std::optional<store::SiteIdentity> Site::ChatVisitorOf(HttpPageContext& page, bool room_entry, bool* unreadable) const {
  const std::optional<std::string> id = SessionIdOf(page);
  if (!id) return std::nullopt;
  try {
    const automation::DateTime now = UtcNow();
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
    page.server().Log(std::string("the visitor's session cannot be read: ") + e.what());
    *unreadable = true;
  }
  return std::nullopt;
}

core::Vintalk& Site::PrepareChat(HttpPageContext& page, std::shared_ptr<automation::Dispatch>& object) const {
  object = page_host_.factory->Create("Corvalo.Vintalk");
  auto& chat = dynamic_cast<core::Vintalk&>(*object);
  chat.OnStartPage(*page.scripting_context());
  chat_settings_.Apply(chat);
  chat.SetClientAddress(page.client().address);
  return chat;
}

void Site::SetChatVisitor(core::Vintalk& chat, const store::SiteIdentity& visitor,
                          const std::optional<std::string>& session_id) {
  chat.SetUserName(visitor.user_name);
  chat.SetFirstName(visitor.first_name);
  chat.SetLastName(visitor.last_name);
  chat.SetEmail(visitor.email);
  if (session_id) {
    chat.SetVisitorCheck(
        [id = *session_id](db::Connection& connection) { return store::SessionMayAct(connection, id, UtcNow()); });
  }
}

void Site::ShowChat(HttpPageContext& page) const {
  const core::RequestKind kind = core::KindOfQuery(page.request().Value("QUERY"));
  switch (kind) {
    case core::RequestKind::kAction:
      if (RefusedAsCrossSite(page) || RefusedUnlessPosted(page)) return;
      break;
    case core::RequestKind::kEntry:
      if (RefusedAsCrossSite(page)) return;
      break;
    case core::RequestKind::kFrame:
      break;
  }
  // The room an entry names, checked before anything is read.
  const std::string room_value = page.request().Value("room");
  automation::Variant room;
  if (kind == core::RequestKind::kEntry && !room_value.empty()) {
    try {
      room = automation::Variant(automation::Variant(room_value).ToInt32());
    } catch (const automation::AutomationError&) {
      return AnswerMalformed(page, "room");
    }
  }
  std::shared_ptr<automation::Dispatch> object;
  core::Vintalk& chat = PrepareChat(page, object);
  // The identity comes from the session record only, never from the request.
  bool unreadable = false;
  std::optional<store::SiteIdentity> visitor = ChatVisitorOf(page, kind == core::RequestKind::kEntry, &unreadable);
  if (unreadable) chat.SetDatabaseUnavailable();
  // The session may have come from memory; every change asks the database
  // again inside its own write, so that a logout or a ban on any host
  // refuses the very next one. A frame changes nothing.
  if (visitor) {
    SetChatVisitor(chat, *visitor, kind == core::RequestKind::kFrame ? std::nullopt : SessionIdOf(page));
  }
  // The site's heartbeats answer from the rooms' states held in memory,
  // which needs the database's change signal (notifications on PostgreSQL,
  // a poll of the file on SQLite).
  store::HoldRoomStates(connect_string_);
  try {
    chat.ShowRoom(room);
  } catch (const core::MalformedRequestValue& malformed) {
    if (page.output().started()) throw;
    return AnswerMalformed(page, malformed.name());
  }
  chat.OnEndPage();
}

}  // namespace corvalo::server
