// The lobby, where a visitor gives a name and opens rooms, and the login and
// logout behind it.
#include <iterator>
#include <string>

#include "automation/ascii.h"
#include "core/replace_all.h"
#include "core/vintalk.h"
#include "host/html_encode.h"
#include "server/site/login_fields.h"
#include "server/site/short_page.h"
#include "server/site/site.h"
#include "server/site/state_change_guard.h"
#include "store/chat/lobby_rooms.h"
#include "store/schema/database_routines.h"
#include "store/schema/display_name.h"
#include "store/schema/schema.h"
#include "store/site/handoff_uses.h"
#include "store/site/site_bans.h"
#include "store/site/site_limits.h"
#include "store/site/site_sessions.h"

namespace corvalo::server {
namespace {

using host::HtmlEncode;

// Renders the lobby page and turns a visitor's chosen name into a session record with a signed
// cookie. The login form, a sign-in link and a trusted proxy's header all end in StartLogin, which
// either sets the cookie and redirects or writes the lobby again with a refusal. The rooms' list
// is built by one function for both the full page and the script's refresh. Nothing is kept in
// memory here between requests: sessions, bans, login counts and used links are reached through
// the store, over a connection that each method opens and closes itself.
constexpr std::string_view kLobbyHead =
    "<!DOCTYPE html>\r\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvalo</title>\r\n"
    "<style>body{font-family:sans-serif;margin:2em;max-width:40em}"
    "label{display:block;margin:.4em 0}input[type=text]{width:16em}"
    ".refusal{color:#a00}li{margin:.3em 0}</style>\r\n"
    "<script>function openRoom(id){window.open('/chat?room='+id,'corvalo_room_'+id,"
    "'width=800,height=600,resizable=yes');return false;}\r\n"
    // The rooms and who is in them, again every few seconds; the page works
    // without it, as plain links.
    "function refreshRooms(){fetch('/lobby/rooms',{credentials:'same-origin'}).then(function(r){"
    "if(r.ok)return r.text();throw r.status;}).then(function(t){"
    "document.getElementById('rooms').innerHTML=t;}).catch(function(){});}\r\n"
    "setInterval(refreshRooms,5000);</script>\r\n"
    "</head><body>\r\n<h1>Corvalo</h1>\r\n";

// A field of the login form; what it may hold is login_fields.h's to say.
struct Field {
  const char* name;
  const char* label;
  // Decides the "(optional)" label and the browser's required attribute; what the server accepts
  // is decided by LoginRefusal.
  bool required;
};
// The order matters: LogIn reads the posted values by index into LoginFields, and ShowLobby pairs
// the same indexes with the values typed before.
constexpr Field kFields[] = {{"UserName", "User name", true},
                             {"FirstName", "First name", false},
                             {"LastName", "Last name", false},
                             {"Email", "E-mail", false}};

// Despite its name this asks the database nothing: it converts host::UnixNow(), the same source
// StartLogin and HandOff read.
automation::DateTime DatabaseNow() { return automation::DateTime::FromSeconds(host::UnixNow()); }

// Names shown per room at most; the rest are counted.
constexpr size_t kNamesShown = 20;

// The rooms' list items: a link that opens the room's window in the same tab,
// one that opens its classic window (in a window of its own with script) and
// who is present, everything HTML-encoded.
std::string RoomItems(const std::vector<store::LobbyRoom>& rooms) {
  std::string html;
  for (const store::LobbyRoom& room : rooms) {
    const std::string room_id = std::to_string(room.id);
    // The id is a number and goes into the links and the script call as it is; the title and the
    // names are free text and need HtmlEncode.
    html += "<li><a href=\"/room/" + room_id + "\">" + HtmlEncode(room.title) +
            "</a> (<a href=\"/chat?room=" + room_id + "\" onclick=\"return openRoom(" + room_id +
            ");\">classic window</a>) <span class=\"present\">";
    if (room.present.empty()) {
      html += "nobody is here";
    } else {
      html += std::to_string(room.present.size()) + " present: ";
      for (size_t i = 0; i < room.present.size() && i < kNamesShown; ++i) {
        if (i > 0) html += ", ";
        html += HtmlEncode(room.present[i]);
      }
      // With 23 present the item reads "23 present: ", twenty names, then " and 3 more"; with
      // exactly 20 there is no tail.
      if (room.present.size() > kNamesShown) {
        html += " and " + std::to_string(room.present.size() - kNamesShown) + " more";
      }
    }
    html += "</span></li>\r\n";
  }
  return html;
}

// What a banned visitor reads: until when, and the operator's reason.
std::string BanNotice(const store::Ban& ban) {
  // Returns plain text, for instance "You may not log in here until ... UTC: spam."; ShowLobby
  // encodes it, so encoding here would show entities to the visitor. A ban without an end leaves
  // out the "until" part.
  std::string notice = "You may not log in here";
  if (ban.until) notice += " until " + ban.until->ToText() + " UTC";
  if (!ban.reason.empty()) notice += ": " + ban.reason;
  return notice + ".";
}

// How the chat object will hold a text the visitor typed (Vintalk::SetUserName and its kind).
std::string AsTheChatKeepsIt(const std::string& text) { return core::ReplaceAll(text, "'", "`"); }

}  // namespace

// Writes the body only: a caller that wants another status, such as StartLogin with 429 or 403,
// sets it first. It opens a connection of its own, which is why StartLogin closes its connection
// before calling.
void Site::ShowLobby(HttpPageContext& page, std::string_view refusal, const LoginFields& typed) const {
  const std::optional<std::string> id = SessionIdOf(page);
  auto connection = store::OpenDatabase(connect_string_);
  std::optional<store::ChatSession> session;
  if (id) session = store::ReadChatSession(*connection, *id, DatabaseNow());
  // A banned visitor is signed in nowhere, and is told why and until when.
  std::string notice(refusal);
  if (!session || session->banned) {
    // A refusal handed in by the caller stands; the ban is looked up only when there is nothing
    // else to tell.
    if (notice.empty()) {
      const std::optional<store::Ban> ban =
          session ? store::FindLoginBan(*connection, session->identity.user_name, session->chat_name,
                                        page.client().address, DatabaseNow())
                  : store::FindLoginBan(*connection, "", "", page.client().address, DatabaseNow());
      if (ban) notice = BanNotice(*ban);
    }
    // Only now, since the lookup above still needs the session's names. From here on an empty
    // session means the login form is shown.
    session.reset();
  }
  std::vector<store::LobbyRoom> rooms = store::ListLobbyRoomsHeld(*connection, connect_string_);
  connection->Close();

  std::string html(kLobbyHead);
  if (!notice.empty()) html += "<p class=\"refusal\">" + HtmlEncode(notice) + "</p>\r\n";
  if (session) {
    html += "<p>You are <b>" + HtmlEncode(session->identity.user_name) + "</b>.</p>\r\n";
    html += "<form method=\"POST\" action=\"/logout\"><button type=\"submit\">Log out</button></form>\r\n";
  } else {
    html += "<form method=\"POST\" action=\"/login\">\r\n";
    // Must follow the order of kFields. The assertion below catches a differing count, but not two
    // entries swapped.
    const std::string* values[] = {&typed.user_name, &typed.first_name, &typed.last_name, &typed.email};
    static_assert(std::size(kFields) == std::size(values));
    for (size_t i = 0; i < std::size(kFields); ++i) {
      const Field& field = kFields[i];
      const std::string value = values[i]->empty() ? "" : " value=\"" + HtmlEncode(*values[i]) + "\"";
      // The browser alone applies maxlength and required; a posted form is checked again by
      // LoginRefusal.
      html += std::string("<label>") + field.label + (field.required ? "" : " (optional)") +
              " <input type=\"text\" name=\"" + field.name + "\" maxlength=\"" +
              std::to_string(store::kTextColumnLength) + "\"" + value + (field.required ? " required" : "") +
              "></label>\r\n";
    }
    html += "<button type=\"submit\">Enter</button>\r\n</form>\r\n";
  }
  // The id "rooms" is what refreshRooms looks up; it replaces the list's content with the items
  // ShowLobbyRooms writes.
  html += "<h2>Rooms</h2>\r\n<ul id=\"rooms\">\r\n" + RoomItems(rooms) + "</ul>\r\n";
  if (!session) html += "<p>Give a name first, then open a room.</p>\r\n";
  html += "</body></html>\r\n";
  page.response().Write(html);
}

void Site::ShowLobbyRooms(HttpPageContext& page) const {
  auto connection = store::OpenDatabase(connect_string_);
  const std::vector<store::LobbyRoom> rooms = store::ListLobbyRoomsHeld(*connection, connect_string_);
  connection->Close();
  // Without this a cache could answer the script's poll with an old list.
  page.http_response().SetHeader("Cache-Control", "no-store");
  page.response().Write(RoomItems(rooms));
}

void Site::LogIn(HttpPageContext& page) const {
  if (RefusedAsCrossSite(page)) return;
  // The result is not needed: on success the redirect is set, on refusal the lobby is written, so
  // the response is complete either way.
  StartLogin(page,
             {page.request().Value(kFields[0].name), page.request().Value(kFields[1].name),
              page.request().Value(kFields[2].name), page.request().Value(kFields[3].name)},
             "/");
}

void Site::HandOff(HttpPageContext& page) const {
  host::Request& request = page.request();
  HandoffLink link{{request.Value("user"), request.Value("first"), request.Value("last"), request.Value("email")},
                   request.Value("expires"),
                   request.Value("next"),
                   request.Value("sig")};
  const int64_t now = host::UnixNow();
  // The link is checked before the database is opened, so one refused here is never recorded as
  // used. The dereferenced parse of link.expires below counts on this check having turned away a
  // value that is no number.
  std::optional<std::string> why = HandoffRefusal(link, handoff_key_, now);
  if (!why) {
    // A good link signs in once, on whichever host sees it first.
    auto connection = store::OpenDatabase(connect_string_);
    const bool first_use = store::UseHandoffLink(
        *connection, link.sig, automation::DateTime::FromSeconds(*automation::ParseWholeNumber<int64_t>(link.expires)),
        automation::DateTime::FromSeconds(now));
    connection->Close();
    if (!first_use) why = "it was used before";
  }
  if (why) {
    // The exact reason goes to the log only; the visitor reads the same sentence for every kind of
    // refusal.
    page.server().Log("a sign-in link from " + page.client().address + " is refused: " + *why);
    WriteShortPage(page, 403, "This sign-in link is not valid. <a href=\"/\">The lobby</a>");
    return;
  }
  StartLogin(page, link.fields, link.next.empty() ? "/" : link.next);
}

// True means the response is complete and the caller must write nothing more; false means the
// lobby is still to be shown. True does not promise a login, as StartLogin may have refused it.
bool Site::SignedInFromHeader(HttpPageContext& page) const {
  if (trusted_user_header_.empty()) return false;
  // Two copies: one may be the visitor's own, passed on by a proxy that adds
  // its copy instead of replacing the visitor's; which is which is unknown.
  size_t copies = 0;
  for (const HttpHeader& header : page.http_request().headers) {
    if (EqualsIgnoringCase(header.name, trusted_user_header_)) ++copies;
  }
  if (copies > 1) {
    page.server().Log("a lobby request from " + std::string(page.http_request().remote_address) + " carries " +
                      std::to_string(copies) + " " + trusted_user_header_ + " headers; refused");
    SetStatusPage(page.http_response(), 400);
    page.response().Write("Bad Request: more than one " + trusted_user_header_ + " header\n");
    return true;
  }
  // This looks at the direct peer, not at page.client().address: the header counts only when a
  // trusted proxy itself delivered it, and is ignored from anyone else.
  if (!page_host_.trusted_proxies.Contains(page.http_request().remote_address)) return false;
  const std::string name(page.http_request().Header(trusted_user_header_));
  if (name.empty()) return false;
  if (const std::optional<std::string> id = SessionIdOf(page)) {
    auto connection = store::OpenDatabase(connect_string_);
    const std::optional<store::ChatSession> session = store::ReadChatSession(*connection, *id, DatabaseNow());
    connection->Close();
    // Ends the round trip: StartLogin redirects to "/", and without this test the next lobby
    // request would log in and redirect again, using up the login allowance. The name is compared
    // as it was given, so O'Brien matches although the chat holds O`Brien.
    if (session && session->identity.user_name == name) return false;
  }
  StartLogin(page, {name, "", "", ""}, "/");
  return true;
}

// Returns true once the cookie and the redirect to `then` are set, false when the lobby was
// written with a refusal. The checks run in order: login rate, field contents, bans, then names in
// use, which StartChatSession reports.
bool Site::StartLogin(HttpPageContext& page, const LoginFields& fields, const std::string& then) const {
  const int64_t now = host::UnixNow();
  auto connection = store::OpenDatabase(connect_string_);
  // Counted before the fields are looked at, so an attempt with bad fields uses up the allowance
  // too.
  const store::Admission admission =
      store::CountLoginAttempt(*connection, page.client().address, limits_.logins_per_minute, DatabaseNow());
  if (!admission.admitted) {
    connection->Close();
    page.http_response().status = 429;
    page.http_response().SetHeader("Retry-After", std::to_string(admission.wait_seconds));
    ShowLobby(page,
              "Too many logins from your address; try again in " + std::to_string(admission.wait_seconds) + " seconds.",
              fields);
    return false;
  }
  if (std::optional<std::string> refusal = LoginRefusal(fields)) {
    connection->Close();
    ShowLobby(page, *refusal, fields);
    return false;
  }

  store::ChatLogin login;
  login.id = SessionCookies::NewId();
  // O'Brien becomes O`Brien here. The ban lookup below gets both forms, so it has the name as
  // typed and as the chat holds it.
  login.chat_name = AsTheChatKeepsIt(fields.user_name);
  if (const std::optional<store::Ban> ban =
          store::FindLoginBan(*connection, fields.user_name, login.chat_name, page.client().address, DatabaseNow())) {
    connection->Close();
    page.http_response().status = 403;
    ShowLobby(page, BanNotice(*ban), fields);
    return false;
  }
  login.address = page.client().address;
  const std::string chat_first = AsTheChatKeepsIt(fields.first_name);
  const std::string chat_last = AsTheChatKeepsIt(fields.last_name);
  // An empty name is unknown to the chat, as for a property left empty.
  auto known = [](const std::string& name) {
    // The view points into the caller's string, so `known` must be given named strings such as
    // chat_first that outlive the DisplayName call, never a temporary.
    return name.empty() ? std::nullopt : std::optional<std::string_view>(name);
  };
  login.chat_display_name = store::DisplayName(login.chat_name, known(chat_first), known(chat_last));
  login.identity = {fields.user_name, fields.first_name, fields.last_name, fields.email};
  // The id this browser's cookie carried until now, or empty when it had none, handed over so that
  // the new session can take the old one's place.
  login.replaces = SessionIdOf(page).value_or("");
  login.now = automation::DateTime::FromSeconds(now);
  // Counted from the same `now` that is passed to SetCookieHeader, so the record and the cookie
  // start from one moment.
  login.expires = login.now.AddSeconds(cookies_.options().lifetime_seconds);
  const store::LoginOutcome outcome = store::StartChatSession(*connection, login);
  connection->Close();
  switch (outcome) {
    case store::LoginOutcome::kNameInUse:
      ShowLobby(page, "This name is in use in a room; choose another one.", fields);
      return false;
    case store::LoginOutcome::kNameRegistered:
      ShowLobby(page, "This name belongs to a registered user; choose another one.", fields);
      return false;
    case store::LoginOutcome::kDisplayNameInUse:
      ShowLobby(
          page,
          "Someone in a room is already shown as " + login.chat_display_name + "; choose another first or last name.",
          fields);
      return false;
    case store::LoginOutcome::kStarted:
      break;
  }
  // Reached only for kStarted; every other outcome has returned without sending a cookie for an id
  // that has no session.
  page.http_response().AddHeader("Set-Cookie", cookies_.SetCookieHeader(login.id, now, page.client().https));
  // 303 makes the browser fetch the target with GET, so reloading the page does not post the login
  // again.
  page.http_response().status = 303;
  page.http_response().SetHeader("Location", then);
  return true;
}

void Site::LogOut(HttpPageContext& page) const {
  if (RefusedAsCrossSite(page)) return;
  if (std::optional<std::string> id = SessionIdOf(page)) {
    auto connection = store::OpenDatabase(connect_string_);
    // Read before the session is ended, because the name is still needed to leave the rooms.
    const std::optional<store::ChatSession> session = store::ReadChatSession(*connection, *id, DatabaseNow());
    // First the session, so that no host lets it enter a room again.
    store::EndSiteSession(*connection, *id);
    // LeaveEveryRoom works by user name, so a session whose name is held elsewhere must skip this
    // or it would put out the present holder.
    if (session && !session->held_elsewhere) {
      // Out of every room as by a quit, so that the others see it go and
      // the name is free for the next login at once.
      try {
        auto object = page_host_.factory->Create("Corvalo.Vintalk");
        auto& chat = dynamic_cast<core::Vintalk&>(*object);
        chat.OnStartPage(*page.scripting_context());
        chat_settings_.Apply(chat);
        chat.SetUserName(session->identity.user_name);
        chat.LeaveEveryRoom();
        chat.OnEndPage();
        // Only after the rooms are left: if that throws, this is skipped and the name stays held.
        store::ReleaseName(*connection, *id);
      } catch (const std::exception& e) {
        // The name stays held until its presence times out, as before.
        page.server().Log(std::string("a logout could not take its visitor out of the rooms: ") + e.what());
      }
    }
    connection->Close();
  }
  // Sent in every case that gets this far, also when there was no session or leaving the rooms
  // failed.
  page.http_response().AddHeader("Set-Cookie", cookies_.ClearCookieHeader(page.client().https));
  page.http_response().status = 303;
  page.http_response().SetHeader("Location", "/");
}

}  // namespace corvalo::server
