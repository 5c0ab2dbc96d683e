// The pushed window's requests under /room/N (docs/api.md): the page, its
// JSON actions, its history and its stream. The actions are the chat
// object's own changes (core/visitor_changes.cc), asked under the same
// session, cross-site rule, limits and VisitorCheck as the frameset's.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "automation/utf8.h"
#include "core/vintalk.h"
#include "db/db_error.h"
#include "host/json_text.h"
#include "host/time_zone.h"
#include "server/http/cross_site.h"
#include "server/http/form_decoding.h"
#include "server/site/metrics.h"
#include "server/site/room_streams.h"
#include "server/site/room_window.h"
#include "server/site/short_page.h"
#include "server/site/site.h"
#include "store/chat/event_code.h"
#include "store/chat/presence.h"
#include "store/chat/room_events.h"
#include "store/chat/room_list.h"
#include "store/schema/database_routines.h"
#include "store/site/site_sessions.h"

namespace corvalo::server {
namespace {

constexpr int32_t kHistoryDefault = 50;
// RoomRequest's refusal text spells this number out; change both together.
constexpr int32_t kHistoryMost = 100;

// A request answered with its error: the status and the text a person reads.
struct Refusal {
  int status;
  std::string text;
};

void AnswerJson(HttpPageContext& page, int status, std::string_view json) {
  // Drops what was written before, so that a refusal replaces a half-made answer and does not
  // follow it.
  page.written().clear();
  HttpResponse& response = page.http_response();
  response.status = status;
  response.SetHeader("Content-Type", "application/json; charset=utf-8");
  response.SetHeader("Cache-Control", "no-store");
  page.response().Write(json);
}

void AnswerRefusal(HttpPageContext& page, const Refusal& refusal) {
  // JsonString supplies the quotes around the text, so none are added here.
  AnswerJson(page, refusal.status, "{\"ok\":false,\"error\":" + host::JsonString(refusal.text) + "}");
}

// A decimal number that fits 32 bits, nothing else.
std::optional<int32_t> NumberOf(std::string_view text) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "12x" fails on its end and
  // "2147483648" on its range. A minus sign is accepted: "-5" gives -5, and callers that need a
  // positive number test for it.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of `name` in a query string, decoded; nullopt when absent.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  std::vector<FormField> fields;
  ParseFormEncoded(query, false, fields);
  for (FormField& field : fields) {
    // The first field of that name wins when a query repeats it.
    if (field.name == name) return std::move(field.value);
  }
  return std::nullopt;
}

// The answer to enter and the stream's hello event both use this and UserJson, so the browser
// reads one shape in both.
std::string RoomJson(int32_t id_room, const std::string& title) {
  return "{\"id\":" + std::to_string(id_room) + ",\"title\":" + host::JsonString(title) + "}";
}

std::string UserJson(int32_t id_user, const std::string& name) {
  return "{\"id\":" + std::to_string(id_user) + ",\"name\":" + host::JsonString(name) + "}";
}

}  // namespace

std::shared_ptr<const RoomStreams::IconSources> Site::IconSourcesOf(const core::Vintalk& chat) const {
  // Shared and constant, so that an open stream can go on holding the map after the request and
  // its chat object are gone. Of two icons with the same name the later one stays.
  auto icons = std::make_shared<RoomStreams::IconSources>();
  for (const auto& icon : chat.IconsShown().icons()) (*icons)[icon->Name()] = chat.ImagesPath() + "/" + icon->Image();
  return icons;
}

// Splits the path, lets through the known pairs of method and action, and turns database failures
// into a 503. The path must begin with "/room/", since the prefix is cut off by length.
void Site::ServeRoom(HttpPageContext& page) const {
  // /room/N[/what]
  const std::string_view path = page.http_request().path;
  std::string_view rest = path.substr(std::string_view("/room/").size());
  const size_t slash = rest.find('/');
  // "/room/12/history" gives room 12 and "history". Without a second slash, substr takes the whole
  // rest and the action is empty; "/room/12/" also gives an empty action and so shows the page.
  const std::optional<int32_t> room = NumberOf(rest.substr(0, slash));
  const std::string_view what = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  const std::string_view method = page.http_request().method;
  const bool get = method == "GET" || method == "HEAD";
  // RoomRequest relies on this list: it takes whatever it has not matched by its end for "quit". A
  // new action needs an entry here and a branch there.
  const bool known = (get && (what.empty() || what == "events" || what == "history")) ||
                     (method == "POST" &&
                      (what == "enter" || what == "messages" || what == "break" || what == "back" || what == "quit"));
  if (!room || *room <= 0 || !known) {
    // The page itself is opened by a person and gets a readable page; the other requests get JSON.
    if (what.empty() && get) {
      WriteShortPage(page, 404, "There is no such room.");
      return;
    }
    return AnswerRefusal(page, {404, "There is no such request."});
  }
  try {
    if (what.empty()) return ShowRoomWindow(page, *room);
    RoomRequest(page, *room, what);
  } catch (const db::DbError& error) {
    page.server().Log(std::string("a request of the room's window failed: ") + error.what());
    // Cleared so that the 503 ends like an ordinary answer and is not kept open as an event
    // stream.
    if (page.http_response().keep_open) page.http_response().keep_open = nullptr;
    AnswerRefusal(page, {503, "The chat's database does not answer; try again in a moment."});
  } catch (const automation::AutomationError& error) {
    // Errors that do not come from the database are passed on, since a 503 would blame the wrong
    // part.
    if (!IsDatabaseError(error)) throw;
    page.server().Log("a request of the room's window failed: " + error.source() + ": " + error.description());
    page.http_response().keep_open = nullptr;
    AnswerRefusal(page, {503, "The chat's database does not answer; try again in a moment."});
  }
}

// Shows the window without entering the room; the entry is a POST of its own, handled in
// RoomRequest.
void Site::ShowRoomWindow(HttpPageContext& page, int32_t room) const {
  bool unreadable = false;
  const std::optional<store::SiteIdentity> visitor = ChatVisitorOf(page, false, &unreadable);
  // Thrown so that ServeRoom answers 503. Treating it as "no visitor" would send someone who may
  // be signed in back to the lobby.
  if (unreadable) throw db::DbError("the session cannot be read");
  if (!visitor) {
    page.http_response().status = 303;
    page.http_response().SetHeader("Location", "/");
    return;
  }
  auto connection = store::OpenDatabase(connect_string_);
  const bool exists = store::FindRoomTitle(*connection, room).has_value();
  connection->Close();
  if (!exists) {
    WriteShortPage(page, 404, "There is no such room. <a href=\"/\">Back to the lobby</a>");
    return;
  }
  HttpResponse& response = page.http_response();
  SetRoomWindowPage(response);
  // The page's bytes go out as its written text.
  std::string body = std::move(response.body);
  // A moved-from string may still hold text, so it is emptied before the page is written through
  // the other way.
  response.body.clear();
  page.response().Write(body);
}

// Runs the checks from the cheapest on: origin, media type and JSON need no database; then come
// the session, the visitor, the room and the visitor's presence in it. Only after these does an
// action run. An early return is a finished answer, and the guard below ends the chat object's
// page on the paths that got as far as making one.
void Site::RoomRequest(HttpPageContext& page, int32_t room, std::string_view what) const {
  const HttpRequest& request = page.http_request();
  const bool posted = request.method == "POST";
  // A change that a browser says comes from another site changes nothing.
  if (posted) {
    if (std::optional<std::string> evidence = CrossSiteEvidence(request, page.client().https)) {
      page.server().Log("refused a POST from another site (" + *evidence + ")");
      return AnswerRefusal(page, {403, "This request came from another site; nothing was changed."});
    }
    const std::string_view type = request.Header("Content-Type");
    // Cuts parameters off, so "application/json; charset=utf-8" passes. An HTML form cannot send
    // this type, so a page of another site would need a script, which the browser's cross-origin
    // rules restrain.
    const std::string_view media = automation::TrimBlanks(type.substr(0, type.find(';')));
    if (!EqualsIgnoringCase(media, "application/json")) {
      return AnswerRefusal(page, {415, "The request's body must be JSON (Content-Type: application/json)."});
    }
  }
  // Parsed for each POST, although only "messages" reads it; a body that does not parse is refused
  // for the other actions too. It stays empty for GET.
  std::map<std::string, host::JsonValue, std::less<>> body;
  if (posted) {
    try {
      body = host::ParseJsonObject(request.body);
    } catch (const host::JsonError& error) {
      return AnswerRefusal(page, {400, std::string("The request's body is not a JSON object: ") + error.what() + "."});
    }
  }

  // The visitor, from the session only.
  const std::optional<std::string> session_id = SessionIdOf(page);
  if (!session_id) return AnswerRefusal(page, {401, "You are not signed in; sign in from the lobby first."});
  const bool entry = what == "enter";
  bool unreadable = false;
  std::optional<store::SiteIdentity> visitor = ChatVisitorOf(page, entry, &unreadable);
  if (unreadable) throw db::DbError("the session cannot be read");
  auto connection = store::OpenDatabase(connect_string_);
  if (!visitor) {
    // ChatVisitorOf says only that there is no visitor, so the session is read again to find the
    // reason: none stored is a 401, a ban or a name in use a 403.
    const std::optional<store::ChatSession> session = store::ReadChatSession(*connection, *session_id, host::UtcNow());
    if (!session) return AnswerRefusal(page, {401, "Your session has ended; sign in from the lobby again."});
    if (session->banned) return AnswerRefusal(page, {403, "You are banned from this chat."});
    return AnswerRefusal(page, {403, "Your name is in use by another visitor."});
  }
  // Declared before the guard, so it is destroyed after it: OnEndPage runs while this pointer is
  // still held.
  std::shared_ptr<automation::Dispatch> object;
  core::Vintalk& chat = PrepareChat(page, object);
  struct EndPage {
    core::Vintalk& chat;
    // Runs on every way out from here on, the early returns and exceptions included.
    ~EndPage() { chat.OnEndPage(); }
  } end_page{chat};
  SetChatVisitor(chat, *visitor, posted ? session_id : std::nullopt);

  const std::optional<std::string> title = store::FindRoomTitle(*connection, room);
  if (!title) return AnswerRefusal(page, {404, "There is no such room."});
  store::ListHead head = store::ReadListHead(*connection, room, chat.UserName());
  // The lowest event this visitor may see. A LastMsgNb of -1 gives 0, which means no lower bound:
  // the history sets its filter just for a floor above 0.
  const int32_t floor = chat.LastMsgNb() != -1 ? head.floor : 0;
  auto not_present = [&page] { AnswerRefusal(page, {409, "You are not in this room; enter it first."}); };

  if (what == "enter") {
    // Someone already present skips the entry and gets the same answer, so repeating the request,
    // after a reload for example, does not enter twice.
    if (!head.present) {
      const store::EntryResult result = chat.EnterRoom(*connection, room);
      switch (result.outcome) {
        case store::EntryOutcome::kEntered:
          break;
        case store::EntryOutcome::kNoSuchRoom:
          return AnswerRefusal(page, {404, "There is no such room."});
        case store::EntryOutcome::kNameInUse:
          return AnswerRefusal(page, {403, "Your name is in use in this room by another visitor."});
        case store::EntryOutcome::kNoVisitor:
          return AnswerRefusal(page, {401, "Your session has ended; sign in from the lobby again."});
      }
      // Read again because the first reading was made before the entry; the answer's user number
      // and newest event come from it.
      head = store::ReadListHead(*connection, room, chat.UserName());
    }
    std::string icons = "[";
    const auto sources = IconSourcesOf(chat);
    for (const auto& [name, src] : *sources) {
      // The string starts as "[", so a length above 1 means an icon has been written and a comma
      // is due.
      if (icons.size() > 1) icons += ",";
      icons += "{\"name\":" + host::JsonString(name) + ",\"src\":" + host::JsonString(src) + "}";
    }
    icons += "]";
    // Settings outside 1 to 255 are told to the browser as 255: 100 stays 100, while 0 and 300
    // both become 255.
    const int16_t most = chat.MaxMsgSize() >= 1 && chat.MaxMsgSize() <= 255 ? chat.MaxMsgSize() : 255;
    return AnswerJson(
        page, 200,
        "{\"ok\":true,\"room\":" + RoomJson(room, *title) + ",\"me\":" + UserJson(head.visitor, chat.getIdentity()) +
            ",\"last\":" + std::to_string(head.newest) + ",\"refresh_ms\":" + std::to_string(chat.RefreshRate()) +
            ",\"max_message\":" + std::to_string(most) + ",\"icons\":" + icons + "}");
  }

  // From here on the visitor is known to be in the room; "enter" is the one action answered above
  // this test.
  if (!head.present) return not_present();

  if (what == "events") {
    // Where to start: the browser's Last-Event-ID when it reconnects, else ?after=, else now.
    int32_t after = head.newest;
    std::optional<std::string> asked;
    // The header wins over ?after= because the browser sends it when it reconnects, and it is
    // newer than the number in the unchanged address.
    if (std::string_view last_id = request.Header("Last-Event-ID"); !last_id.empty()) {
      asked = std::string(automation::TrimBlanks(last_id));
    } else {
      asked = QueryValue(request.query, "after");
    }
    // An empty value leaves the start at the newest event, so no backlog is sent.
    if (asked && !asked->empty()) {
      const std::optional<int32_t> number = NumberOf(*asked);
      if (!number || *number < 0)
        return AnswerRefusal(page, {400, "The event number to resume after is not a number."});
      after = *number;
    }
    const automation::DateTime now = host::UtcNow();
    // The open stream is a sign of life at once: a leave waiting for a
    // closed stream's grace (on any host) sees the visit renewed.
    store::RenewVisit(*connection, room, chat.UserName(), now.AddSeconds(1), [] { return host::UtcNow(); });
    // Closed before the answer becomes a stream, which may stay open for long and must not hold a
    // connection meanwhile.
    connection->Close();
    // Copies what the stream will need out of the chat object, which belongs to this request and
    // has ended its page by the time the stream runs. That is also why the quit text is composed
    // here, ahead of any leave.
    RoomStreams::Viewer viewer;
    viewer.id_user = head.visitor;
    viewer.user_name = chat.UserName();
    viewer.session_id = *session_id;
    viewer.floor = floor;
    std::string display = chat.getIdentity();
    viewer.quit_text = chat.Truncate(chat.MsgQuit(), "<user>", display, chat.MaxMsgSize());
    viewer.max_kept = chat.MaxMsgNb();
    viewer.keep_registration = chat.KeepUserInfo();
    // A quarter of the timeout leaves room for several renewals before it runs out: 30 gives 7. A
    // timeout below 4 would give 0, so 1 is the least.
    viewer.renew_after = std::max(1, chat.UserTimeOut() / 4);
    // "retry" asks the browser to wait 3000 ms before it reconnects, and the empty line ends the
    // event. It has no id line, so it does not change the Last-Event-ID sent later.
    const std::string hello = "retry: 3000\nevent: hello\ndata: {\"room\":" + RoomJson(room, *title) +
                              ",\"me\":" + UserJson(head.visitor, display) +
                              ",\"last\":" + std::to_string(head.newest) + "}\n\n";
    HttpResponse& response = page.http_response();
    response.status = 200;
    response.SetHeader("Content-Type", "text/event-stream; charset=utf-8");
    response.SetHeader("Cache-Control", "no-store");
    // Asks a reverse proxy that knows this header to pass events on at once and not to collect
    // them in a buffer.
    response.SetHeader("X-Accel-Buffering", "no");
    // Runs after this method has returned, so it holds its own copies and no reference to page or
    // chat. The stream registry is a plain pointer into the Site, which must therefore outlive the
    // callback. It moves its captures away and can serve one stream.
    response.keep_open = [streams = room_streams_.get(), room, viewer = std::move(viewer), after,
                          icons = IconSourcesOf(chat), hello](std::shared_ptr<PushStream> stream) mutable {
      if (stream->closed()) return;
      // Pushed before Open, so that hello comes ahead of the room's events.
      stream->Push(std::make_shared<const std::string>(hello));
      streams->Open(room, std::move(viewer), after, std::move(stream), std::move(icons));
    };
    return;
  }

  if (what == "history") {
    int32_t limit = kHistoryDefault;
    if (std::optional<std::string> asked = QueryValue(request.query, "limit"); asked && !asked->empty()) {
      const std::optional<int32_t> number = NumberOf(*asked);
      // Out-of-range limits are refused, not clamped.
      if (!number || *number < 1 || *number > kHistoryMost) {
        return AnswerRefusal(page, {400, "limit is a number from 1 to 100."});
      }
      limit = *number;
    }
    std::optional<int32_t> before;
    if (std::optional<std::string> asked = QueryValue(request.query, "before"); asked && !asked->empty()) {
      before = NumberOf(*asked);
      if (!before) return AnswerRefusal(page, {400, "before is an event number."});
    }
    store::EventFilter filter;
    filter.id_room = room;
    filter.visitor = head.visitor;
    if (std::optional<std::string> search = QueryValue(request.query, "search")) {
      if (!automation::IsValidUtf8(*search)) return AnswerRefusal(page, {400, "The search text is not UTF-8."});
      filter.search = *search;
    }
    if (floor > 0) filter.first_event = floor;
    // Newest first, those below `before`, one more than asked to tell whether more remain.
    std::vector<store::EventRow> rows;
    {
      // The inner block ends the reading before the connection is closed below.
      store::VisibleEvents events(*connection, filter, true, {});
      store::EventRow row;
      // For a limit of 50 this collects up to 51 rows. The size is tested first, so no further row
      // is fetched once the extra one is there.
      while (static_cast<int32_t>(rows.size()) <= limit && events.Next(row)) {
        // Rows at or above `before` are read and passed over here; the filter does not know about
        // them. They do not count towards the limit.
        if (before && row.id_chat >= *before) continue;
        rows.push_back(row);
      }
    }
    connection->Close();
    const bool more = static_cast<int32_t>(rows.size()) > limit;
    // The rows are newest first, so the extra one dropped here is the oldest; the next page, asked
    // with a lower `before`, brings it.
    if (more) rows.pop_back();
    const auto icons = IconSourcesOf(chat);
    std::string json = "{\"events\":[";
    // Walked backwards, so the browser gets the page oldest first, in reading order.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it != rows.rbegin()) json += ",";
      EventJsonFields fields{it->id_chat, it->code,      it->date,
                             it->from,    it->from_name, it->to,
                             it->to_name, it->text,      it->icon.value_or("")};
      json += EventJson(fields, *icons);
    }
    json += std::string("],\"more\":") + (more ? "true" : "false") + "}";
    return AnswerJson(page, 200, json);
  }

  if (what == "messages") {
    const auto text = body.find("text");
    if (text == body.end() || text->second.kind != host::JsonValue::Kind::kString) {
      return AnswerRefusal(page, {400, "The message's text is missing."});
    }
    // Trimmed for the test alone; the text goes to PostTyped with its blanks as typed.
    if (automation::TrimBlanks(text->second.text).empty()) {
      return AnswerRefusal(page, {400, "The message is empty."});
    }
    // -1 stands for everyone in the room. A missing or null "to" leaves it so, and a negative
    // number from the browser is refused, so -1 cannot be sent as a recipient.
    int32_t recipient = -1;
    if (const auto to = body.find("to"); to != body.end() && to->second.kind != host::JsonValue::Kind::kNull) {
      const double n = to->second.number;
      // The cast drops the fraction, so 12.5 becomes 12, differs from the original and is refused,
      // while 12.0 passes.
      if (to->second.kind != host::JsonValue::Kind::kNumber || n != static_cast<double>(static_cast<int32_t>(n)) ||
          n < 0) {
        return AnswerRefusal(page, {400, "\"to\" is a user's number or null."});
      }
      recipient = static_cast<int32_t>(n);
    }
    std::string icon;
    if (const auto given = body.find("icon");
        given != body.end() && given->second.kind != host::JsonValue::Kind::kNull) {
      const auto icons = IconSourcesOf(chat);
      // Only names from the same map that is used to show icons are accepted, so a stored message
      // does not carry a free text as its icon.
      if (given->second.kind != host::JsonValue::Kind::kString || !icons->count(given->second.text)) {
        return AnswerRefusal(page, {400, "\"icon\" is the name of one of the chat's icons, or null."});
      }
      icon = given->second.text;
    }
    const int32_t code =
        store::ToInt(recipient == -1 ? store::EventCode::kPublicMessage : store::EventCode::kPrivateMessage);
    int32_t id = 0;
    const core::Vintalk::TypedOutcome outcome =
        chat.PostTyped(*connection, room, code, recipient, icon, text->second.text, &id);
    connection->Close();
    switch (outcome) {
      case core::Vintalk::TypedOutcome::kStored:
        return AnswerJson(page, 201, "{\"ok\":true,\"id\":" + std::to_string(id) + "}");
      case core::Vintalk::TypedOutcome::kNotSent:
        return AnswerRefusal(page,
                             {409, recipient == -1 ? "You are not in this room; enter it first."
                                                   : "The message was not sent: its recipient is not in the room."});
      case core::Vintalk::TypedOutcome::kTooMany: {
        AnswerRefusal(page, {429, "You have sent too many messages; wait a moment before the next."});
        // Set after AnswerRefusal, which fills in the rest of the answer. At least 1, so that a
        // setting of 0 does not invite an immediate retry.
        page.http_response().SetHeader("Retry-After", std::to_string(std::max(1, limits_.per_seconds)));
        return;
      }
      case core::Vintalk::TypedOutcome::kTooLong:
        return AnswerRefusal(page, {413, "The message is longer than " + std::to_string(chat.MaxMsgSize()) +
                                             " characters; shorten it."});
      case core::Vintalk::TypedOutcome::kDatabaseDown:
        return AnswerRefusal(page, {503, "The chat's database does not answer; the message was not sent."});
    }
    // Keeps an outcome the switch does not name from running on into the quit code below.
    return;
  }

  if (what == "break" || what == "back") {
    if (what == "break") {
      chat.TakeBreakIn(*connection, room);
    } else {
      chat.ComeBackIn(*connection, room);
    }
    connection->Close();
    return AnswerJson(page, 200, "{\"ok\":true}");
  }

  // quit
  const store::LeaveResult left =
      chat.LeaveRoom(*connection, room, head.visitor, store::ToInt(store::EventCode::kQuit), false);
  connection->Close();
  // The visitor was present when the list was read but may have left since, through another window
  // for example; that gets the same 409 as not having been there.
  if (!left.left) return not_present();
  AnswerJson(page, 200, "{\"ok\":true}");
}

}  // namespace corvalo::server
