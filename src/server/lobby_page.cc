// The lobby, where a visitor gives a name and opens rooms, and the login and
// logout behind it.
#include <string>

#include "automation/utf8.h"
#include "core/replace_all.h"
#include "host/html_encode.h"
#include "server/site.h"
#include "server/state_change_guard.h"
#include "store/chat_lookups.h"
#include "store/helper.h"
#include "store/room_list.h"
#include "store/schema.h"

namespace corvalo::server {
namespace {

using host::HtmlEncode;

// openRoom names the window after the room, so a second click reuses that room's window. It
// returns false to keep the link from also navigating the lobby; without scripting the link opens
// the room in the ordinary way.
constexpr std::string_view kLobbyHead =
    "<!DOCTYPE html>\r\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvalo</title>\r\n"
    "<style>body{font-family:sans-serif;margin:2em;max-width:40em}"
    "label{display:block;margin:.4em 0}input[type=text]{width:16em}"
    ".refusal{color:#a00}li{margin:.3em 0}</style>\r\n"
    "<script>function openRoom(id){window.open('/chat?room='+id,'corvalo_room_'+id,"
    "'width=800,height=600,resizable=yes');return false;}</script>\r\n"
    "</head><body>\r\n<h1>Corvalo</h1>\r\n";

// A field of the login form. Longer texts than the database keeps are refused.
struct Field {
  const char* name;
  const char* label;
  bool required;
};
// LogIn reads this table by index: the user name has to stay first, and all four values are passed
// to NewSession in this order. A further entry also needs the array and the loop there enlarged.
constexpr Field kFields[] = {{"UserName", "User name", true},
                             {"FirstName", "First name", false},
                             {"LastName", "Last name", false},
                             {"Email", "E-mail", false}};

}  // namespace

// Serves both the plain visit and the answer to a refused login, where `refusal` appears above the
// form. An empty refusal shows no message.
void Site::ShowLobby(HttpPageContext& page, std::string_view refusal) const {
  std::optional<Session> session = SessionOf(page);
  auto connection = store::OpenDatabase(connect_string_);
  std::vector<store::RoomEntry> rooms = store::ListRooms(*connection);
  // The rooms are already in the vector, so the connection is given back before the page is put
  // together.
  connection->Close();

  std::string html(kLobbyHead);
  if (!refusal.empty()) html += "<p class=\"refusal\">" + HtmlEncode(refusal) + "</p>\r\n";
  if (session) {
    html += "<p>You are <b>" + HtmlEncode(session->user_name) + "</b>.</p>\r\n";
    html += "<form method=\"POST\" action=\"/logout\"><button type=\"submit\">Log out</button></form>\r\n";
  } else {
    html += "<form method=\"POST\" action=\"/login\">\r\n";
    for (const Field& field : kFields) {
      // The limit in the browser is only a convenience for the visitor; LogIn tests the length
      // again against the same constant, since a request need not come from this form.
      html += std::string("<label>") + field.label + (field.required ? "" : " (optional)") +
              " <input type=\"text\" name=\"" + field.name + "\" maxlength=\"" +
              std::to_string(store::kTextColumnLength) + "\"" + (field.required ? " required" : "") + "></label>\r\n";
    }
    html += "<button type=\"submit\">Enter</button>\r\n</form>\r\n";
  }
  html += "<h2>Rooms</h2>\r\n<ul>\r\n";
  for (const store::RoomEntry& room : rooms) {
    const std::string id = std::to_string(room.id);
    // The id is a number turned into text and can stand in the link and the script as it is; the
    // title is free text and has to be encoded.
    html += "<li><a href=\"/chat?room=" + id + "\" onclick=\"return openRoom(" + id + ");\">" + HtmlEncode(room.title) +
            "</a></li>\r\n";
  }
  html += "</ul>\r\n";
  if (!session) html += "<p>Give a name first, then open a room.</p>\r\n";
  html += "</body></html>\r\n";
  page.response().Write(html);
}

void Site::LogIn(HttpPageContext& page) const {
  // Comes before any field is read or cookie set, so a refused request leaves the session as it
  // was.
  if (RefusedAsCrossSite(page)) return;
  std::string values[4];
  for (size_t i = 0; i < 4; ++i) {
    values[i] = page.request().Value(kFields[i].name);
    // Counts with Utf8Length rather than size(), which would count the bytes of a non-ASCII name.
    // The first field that is too long ends the login.
    if (automation::Utf8Length(values[i]) > static_cast<size_t>(store::kTextColumnLength)) {
      return ShowLobby(page, std::string(kFields[i].label) + " is too long.");
    }
  }
  const std::string& user_name = values[0];
  if (user_name.empty()) return ShowLobby(page, "Give a user name.");

  // A name present in a room belongs to the session that entered with it.
  std::optional<Session> current = SessionOf(page);
  // A session that posts its own current name again skips the lookup; otherwise a visitor who is
  // in a room would be told that the name is taken by somebody else.
  if (!current || current->user_name != user_name) {
    auto connection = store::OpenDatabase(connect_string_);
    // The lookup uses the name with each apostrophe replaced, so "O'Neil" is searched as "O`Neil".
    // The session below keeps the name as typed.
    const bool present = store::IsPresentInSomeRoom(*connection, core::ReplaceAll(user_name, "'", "`"));
    connection->Close();
    if (present) return ShowLobby(page, "This name is in use in a room; choose another one.");
  }
  Session session = SessionCookies::NewSession(values[0], values[1], values[2], values[3], host::UnixNow());
  page.http_response().AddHeader("Set-Cookie", cookies_.SetCookieHeader(session, page.client().https));
  // 303 makes the browser fetch the lobby with GET, so reloading the page does not post the form
  // again.
  page.http_response().status = 303;
  page.http_response().SetHeader("Location", "/");
}

// Ends the session by clearing the visitor's cookie and touches no database. The cross-site check
// comes first here too, so that another site cannot log the visitor out.
void Site::LogOut(HttpPageContext& page) const {
  if (RefusedAsCrossSite(page)) return;
  page.http_response().AddHeader("Set-Cookie", cookies_.ClearCookieHeader(page.client().https));
  page.http_response().status = 303;
  page.http_response().SetHeader("Location", "/");
}

}  // namespace corvalo::server
