/*
 * Serves the administration page: a password login, then lists and forms for rooms, users, bans
 * and messages. Get and Post run inside Answer, which turns a failing database into an error page.
 * A GET picks a view; a POST must pass a cross-site check and carry a form token tied to the
 * visitor's cookie before it logs in, logs out or changes something, and then it redirects or
 * shows the page again with a notice. The cookie holds just a signed random id; whether that id is
 * logged in is asked of the database.
 */
#include "server/site/admin_page.h"

#include <stdexcept>

#include "admin/moderation.h"
#include "admin/vintalk_db.h"
#include "automation/ascii.h"
#include "automation/error.h"
#include "db/connection.h"
#include "db/db_error.h"
#include "host/html_encode.h"
#include "host/random_id.h"
#include "server/config/config.h"
#include "server/http/cookies.h"
#include "server/site/state_change_guard.h"
#include "server/site/unavailable_page.h"
#include "store/schema/database_routines.h"
#include "store/site/site_limits.h"
#include "store/site/site_sessions.h"

namespace corvalo::server {
namespace {

using host::HtmlEncode;

constexpr std::string_view kCookieName = "corvalo_admin";
// The cookie's signature, the form token and the database session all take this lifetime, 28800
// seconds, each counted from when it is made.
constexpr int64_t kLifetimeSeconds = 8 * 3600;
// The messages of one page of a room's page, newest first.
constexpr int32_t kMessagesPerPage = 50;

// The views build their whole HTML in a string, from this head to kFoot, and write it once at the
// end, so an error thrown halfway leaves no half page in the output.
constexpr std::string_view kHead =
    "<!DOCTYPE html>\r\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvalo administration</title>\r\n"
    "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
    "td,th{border:1px solid #ccc;padding:.2em .5em;text-align:left}form{display:inline}"
    ".notice{color:#a00}section{margin:1.5em 0}</style>\r\n"
    "</head><body>\r\n<h1>Corvalo administration</h1>\r\n";
constexpr std::string_view kFoot = "</body></html>\r\n";

using host::RandomId;

automation::DateTime DatabaseTime(int64_t unix_seconds) { return automation::DateTime::FromSeconds(unix_seconds); }

std::optional<int32_t> ParseId(std::string_view text) { return automation::ParseWholeNumber<int32_t>(text); }

// What an error of the administration model says to the operator.
std::string ErrorNotice(const automation::AutomationError& e) {
  int32_t number = e.number();
  // Numbers in the 0x10000 range above the base are shown without it: kObjectErrorBase + 1100
  // reads "Error 1100", while a number outside that range is shown as it is.
  if (number - automation::kObjectErrorBase >= 0 && number - automation::kObjectErrorBase < 0x10000) {
    number -= automation::kObjectErrorBase;
  }
  return "Error " + std::to_string(number) + ": " + e.description();
}

// A failure of the engine that reached the page (the model passes some on,
// a delete, a room's insert) with the engine's message; shown as the
// model's error for a database it cannot use (store/schema/database_routines.h).
bool IsEngineFailure(const automation::AutomationError& e) { return e.number() == db::kDbErrorNumber; }

// A numbered error of the administration model (1100 and up).
bool IsModelError(const automation::AutomationError& e) {
  // Both bounds apply to the offset from the base: 1099 is not a model error, 1100 and 65535 are.
  return e.number() - automation::kObjectErrorBase >= 1100 && e.number() - automation::kObjectErrorBase < 0x10000;
}

// The model's errors of the connection and its recordsets (1100 to 1115),
// which say that the database is failing, not that the operator asked for
// something the model refuses.
bool IsConnectionError(const automation::AutomationError& e) {
  const int32_t n = e.number() - automation::kObjectErrorBase;
  // A subset of what IsModelError accepts. Change rethrows these for Answer to handle, while the
  // model's other errors become a notice to the operator.
  return n >= 1100 && n <= 1115;
}

std::string Notice(std::string_view notice) {
  // With no notice there is no paragraph at all, so views can add the result without asking first.
  if (notice.empty()) return {};
  return "<p class=\"notice\" role=\"alert\">" + HtmlEncode(notice) + "</p>\r\n";
}

std::string Hidden(std::string_view name, std::string_view value) {
  // The value may be text that someone typed and is encoded; the name goes in as it stands and
  // must stay a literal.
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + HtmlEncode(value) + "\">";
}

// A text field in its label, which names it on the page and to assistive
// technology alike.
std::string TextInput(std::string_view name, std::string_view value, std::string_view label) {
  // As in Hidden, just the value is encoded, so the name and the label must be literals.
  return "<label>" + std::string(label) + " <input type=\"text\" name=\"" + std::string(name) + "\" value=\"" +
         HtmlEncode(value) + "\" aria-label=\"" + std::string(label) + "\" maxlength=\"255\"></label>";
}

// The choice of what a ban keeps out, `selected` chosen.
std::string BanKindSelect(std::string_view selected) {
  std::string html = "<label>Kind <select name=\"kind\" aria-label=\"Kind\">";
  // These words come back in the form's `kind` field, where Change hands them to
  // admin::ParseBanKind, so the two must agree. If `selected` is neither word, no option is marked
  // and the browser takes the first.
  for (const char* kind : {"name", "address"}) {
    html += std::string("<option value=\"") + kind + "\"" + (selected == kind ? " selected" : "") + ">" + kind +
            "</option>";
  }
  return html + "</select></label>";
}

// The link to a room's page, with `query` after the room's number, as an
// attribute's value.
std::string RoomPageHref(int32_t room_id, std::string_view query = {}) {
  // The query is joined first and encoded with the rest, ampersands included. That suits an href
  // but not a Location header, which PostPage therefore builds itself.
  return HtmlEncode("/admin?room=" + std::to_string(room_id) + std::string(query));
}

}  // namespace

AdminPage::AdminPage(std::string connect_string, std::string_view password_hash, std::string_view secret, bool secure,
                     int32_t checks_per_minute)
    : connect_string_(std::move(connect_string)),
      cookie_signer_(secret, "admin"),
      csrf_signer_(secret, "csrf"),
      secure_(secure),
      checks_per_minute_(checks_per_minute) {
  // Parsed once here, so a malformed hash stops the start rather than showing up at the first
  // login.
  std::optional<admin::PasswordHash> parsed = admin::ParsePasswordHash(password_hash);
  if (!parsed) {
    throw ConfigError("admin_password_hash is not a hash made by `corvalo hash-password`", 0);
  }
  password_ = std::move(*parsed);
}

// The first cookie that verifies with one non-empty field names the visitor. `is_new` is then
// false even if the database has no open session for the id, as after a logout or when the session
// has ended; such a visitor keeps the id and gets the login form. Without such a cookie a fresh id
// is made, and the caller must send it with SetCookie, or the form tokens signed for it will match
// nothing at the next POST.
AdminPage::Visitor AdminPage::VisitorOf(HttpPageContext& page, bool* is_new) const {
  const int64_t now = host::UnixNow();
  for (std::string_view value : CookieValues(page.http_request(), kCookieName)) {
    std::optional<host::TokenFields> fields = cookie_signer_.Verify(value, now);
    if (fields && fields->size() == 1 && !(*fields)[0].empty()) {
      *is_new = false;
      auto connection = store::OpenDatabase(connect_string_);
      // A good signature does not mean a login, since visitors get a signed id before they log in
      // as well; the database decides.
      const bool open = store::IsAdminSession(*connection, (*fields)[0], DatabaseTime(now));
      connection->Close();
      return {(*fields)[0], open};
    }
  }
  *is_new = true;
  return {RandomId(), false};
}

// Signs the id with a new expiry. Path=/admin keeps the cookie off the chat's requests, and
// SameSite=Strict keeps it off requests that start on another site. There is no Max-Age, so a
// browser treats it as a session cookie, while the signature runs out after eight hours in any
// case.
void AdminPage::SetCookie(HttpPageContext& page, const std::string& id) const {
  std::string header(kCookieName);
  header += '=';
  header += cookie_signer_.Sign({id}, host::UnixNow() + kLifetimeSeconds);
  header += "; Path=/admin; HttpOnly; SameSite=Strict";
  if (secure_ || page.client().https) header += "; Secure";
  page.http_response().AddHeader("Set-Cookie", header);
}

std::string AdminPage::CsrfField(const Visitor& visitor) const {
  // The token holds the visitor's id, which PostPage compares with the id in the cookie. A token
  // made for another visitor still has a good signature, so the comparison is needed besides
  // Verify.
  return Hidden("csrf", csrf_signer_.Sign({visitor.id}, host::UnixNow() + kLifetimeSeconds));
}

// Runs `show` and hands database errors to ShowFailure. Other exceptions must pass, among them the
// MoveToWorker that LogIn throws to change threads; a broader catch here would break the login.
template <class Show>
void AdminPage::Answer(HttpPageContext& page, const Show& show) const {
  try {
    show();
  } catch (const automation::AutomationError& e) {
    // The model's numbered errors say a read or a write failed; other
    // errors are the page runner's to answer.
    if (!IsEngineFailure(e) && !IsModelError(e)) throw;
    ShowFailure(page, e);
  }
}

// Replaces whatever was begun with a 503 page. An engine failure shows the operator the model's
// general error 1100 and keeps the engine's own message for the log; a connection that cannot be
// made gets the plain unavailable page; another model error shows its own number and text.
void AdminPage::ShowFailure(HttpPageContext& page, const automation::AutomationError& error) const {
  std::string line = "administration";
  // The action comes from the request, so it joins the log line only when it is a plain
  // identifier; free text from a form stays out of the log.
  if (const std::string action = page.request().Value("action"); automation::IsPlainIdentifier(action)) {
    line += " " + action;
  }
  std::string notice;
  if (IsEngineFailure(error)) {
    line += ": the database failed: " + error.description();
    notice = ErrorNotice(automation::NumberedError(1100, "Corvalo Connection", "Invalid connection string : "));
  } else if (error.number() == automation::kObjectErrorBase + 1100) {
    // The database cannot be reached: the plain page, the cause in the log.
    page.server().Log(line + ": " + error.source() + ": " + ErrorNotice(error));
    // Output written so far is dropped before the plain page goes in. SetUnavailablePage puts its
    // text in the response's body; it is passed on through the page's own output, and the body is
    // emptied so that the text is not held twice.
    page.written().clear();
    SetUnavailablePage(page.http_response());
    page.response().Write(page.http_response().body);
    page.http_response().body.clear();
    return;
  } else {
    line += ": " + error.source() + ": " + ErrorNotice(error);
    notice = ErrorNotice(error);
  }
  page.server().Log(line);
  page.http_response().status = 503;
  page.written().clear();
  std::string html(kHead);
  html += Notice(notice + " The database could not do it; the server's log says why.");
  html += "<p><a href=\"/admin\">Try again</a></p>\r\n";
  html += kFoot;
  page.response().Write(html);
}

void AdminPage::Get(HttpPageContext& page) {
  Answer(page, [&] { GetPage(page); });
}

void AdminPage::Post(HttpPageContext& page) {
  Answer(page, [&] { PostPage(page); });
}

// Chooses the view in a fixed order: the login form for a visitor who is not logged in, the room
// list when no room is named, then the removal of a message, the ban of a poster, and last the
// room itself. The removal and ban views just ask for confirmation; the change takes a POST.
void AdminPage::GetPage(HttpPageContext& page) {
  bool is_new = false;
  Visitor visitor = VisitorOf(page, &is_new);
  if (is_new) SetCookie(page, visitor.id);
  if (!visitor.logged_in) return ShowLogin(page, visitor, {});
  const std::string room = page.request().Value("room");
  if (room.empty()) return ShowRooms(page, visitor, {});
  std::optional<int32_t> id = ParseId(room);
  if (!id) {
    page.http_response().status = 400;
    return ShowRooms(page, visitor, "Not a room number: " + room);
  }
  host::Request& request = page.request();
  if (const std::string remove = request.Value("remove"); !remove.empty()) {
    // A `remove` that is not a number is passed over, and the next views get their turn; `ban`
    // below works the same way.
    if (std::optional<int32_t> message = ParseId(remove)) return ShowRemoval(page, visitor, *id, *message);
  }
  if (const std::string ban = request.Value("ban"); !ban.empty()) {
    if (std::optional<int32_t> message = ParseId(ban)) {
      return ShowBanPoster(page, visitor, *id, *message, request.Value("kind"));
    }
  }
  const std::optional<int32_t> number = ParseId(request.Value("page"));
  // A page that is missing, unreadable, zero or negative becomes 1: "x" and "0" both show the
  // newest messages, "3" the third page.
  ShowPresent(page, visitor, *id, {}, number && *number > 1 ? *number : 1);
}

// The order of the checks matters: cross-site requests are turned away before the database is
// asked, and the form token is verified before an action is read. Login comes after the token
// check but ahead of the logged_in check, since whoever logs in has no session yet.
void AdminPage::PostPage(HttpPageContext& page) {
  if (RefusedAsCrossSite(page)) return;
  bool is_new = false;
  Visitor visitor = VisitorOf(page, &is_new);
  if (is_new) SetCookie(page, visitor.id);
  std::optional<host::TokenFields> token = csrf_signer_.Verify(page.request().Value("csrf"), host::UnixNow());
  // A new visitor is refused outright, because the id was made a moment ago and no form can hold a
  // token for it. Otherwise the token must name the id in the cookie: a login form left open in a
  // second tab fails once the first tab has logged in, as LogIn changes the id.
  if (is_new || !token || token->size() != 1 || (*token)[0] != visitor.id) {
    page.http_response().status = 403;
    const char* notice = "This form has expired or did not come from this page; nothing was changed.";
    return visitor.logged_in ? ShowRooms(page, visitor, notice) : ShowLogin(page, visitor, notice);
  }
  const std::string action = page.request().Value("action");
  if (action == "login") return LogIn(page, visitor);
  if (!visitor.logged_in) {
    page.http_response().status = 403;
    return ShowLogin(page, visitor, "Log in first.");
  }
  if (action == "logout") {
    // Ending the session in the database is what logs the visitor out; the old cookie's signature
    // would still verify until its expiry. The fresh id then gives the browser a cookie with no
    // session behind it.
    auto connection = store::OpenDatabase(connect_string_);
    store::EndSiteSession(*connection, visitor.id);
    connection->Close();
    SetCookie(page, RandomId());
    page.http_response().status = 303;
    page.http_response().SetHeader("Location", "/admin");
    return;
  }
  // Empty means the change was made; any text is the reason it was not, shown below with status
  // 400.
  const std::string notice = Change(page, action);
  const std::string room = page.request().Value("room");
  // A ban of a message's poster comes from the room's page, and goes back there.
  const bool on_room_page =
      (action == "present_remove" || action == "message_remove" || action == "ban_add") && ParseId(room);
  if (notice.empty()) {
    // 303 makes the browser fetch the result with a GET, so reloading that page does not send the
    // form again.
    page.http_response().status = 303;
    page.http_response().SetHeader(
        "Location", on_room_page ? "/admin?room=" + std::to_string(*ParseId(room)) : std::string("/admin"));
    return;
  }
  page.http_response().status = 400;
  if (on_room_page) return ShowPresent(page, visitor, *ParseId(room), notice);
  ShowRooms(page, visitor, notice);
}

// Passes through here twice when a place is free: on a page thread it reserves the place and
// throws, and on the hashing thread it skips that block and goes on. There it asks the login
// limits, checks the password, and on success opens a session under a new id.
void AdminPage::LogIn(HttpPageContext& page, const Visitor& visitor) {
  // The whole login runs on the hashing thread, never on a page thread: a
  // place there first, and this request moves to it (it has changed nothing
  // yet), so a flood of logins holds no page thread while it waits or hashes,
  // and one beyond the places is turned away at once.
  if (!hashing_.OnWorkerThread()) {
    std::optional<BoundedWorker::Place> place = hashing_.Reserve();
    if (!place) {
      page.http_response().status = 429;
      page.http_response().SetHeader("Retry-After", "1");
      return ShowLogin(page, visitor, "The server is busy checking other logins; try again in a moment.");
    }
    // The shared_ptr keeps the reserved place alive while the exception travels, since an
    // exception object may be copied on its way.
    throw MoveToWorker{std::make_shared<BoundedWorker::Place>(std::move(*place))};
  }
  const std::string& address = page.client().address;
  const int64_t now = host::UnixNow();
  // The limits are asked before the password is hashed, so a refused login costs no hash. This
  // connection is closed first, so that the login does not keep it open through the slow part.
  auto connection = store::OpenDatabase(connect_string_);
  const store::PasswordCheck check =
      store::TakePasswordCheck(*connection, address, checks_per_minute_, DatabaseTime(now));
  connection->Close();
  if (check.outcome != store::PasswordCheckOutcome::kAdmitted) {
    const std::string wait = std::to_string(check.wait_seconds);
    page.http_response().status = 429;
    page.http_response().SetHeader("Retry-After", wait);
    return ShowLogin(page, visitor,
                     check.outcome == store::PasswordCheckOutcome::kLockedOut
                         ? "Too many failed logins; try again in " + wait + " seconds."
                         : "Too many logins on this site this minute; try again in " + wait + " seconds.");
  }
  const std::string password = page.request().Value("password");
  const bool right = admin::VerifyPassword(password, password_);
  if (!right) {
    page.http_response().status = 403;
    return ShowLogin(page, visitor, "Wrong password.");
  }
  // A fresh id, so that an id known before the login is worth nothing after it.
  const std::string id = RandomId();
  connection = store::OpenDatabase(connect_string_);
  store::ClearPasswordFailures(*connection, address);
  // The session is stored before the cookie that names it is sent. It counts from the `now` taken
  // before the hashing, while SetCookie reads the clock again, so the session ends no later than
  // the cookie's signature.
  store::StartAdminSession(*connection, id, DatabaseTime(now), DatabaseTime(now + kLifetimeSeconds));
  connection->Close();
  SetCookie(page, id);
  page.http_response().status = 303;
  page.http_response().SetHeader("Location", "/admin");
}

// Carries out one action and returns an empty string, or the reason for a refusal in words for the
// operator. Database trouble is thrown on to Answer instead. A new action needs a branch here and
// a form that posts its name; if it should lead back to a room's page, PostPage must list it too.
std::string AdminPage::Change(HttpPageContext& page, const std::string& action) const {
  host::Request& request = page.request();
  // Throwing lets a branch use the number at once. The branches read their numbers before they
  // change anything, so a bad one leaves the data as it was: an id of "abc" ends as the notice
  // "Not a number: abc".
  auto id_of = [&request](const char* name) {
    std::optional<int32_t> id = ParseId(request.Value(name));
    if (!id) throw std::invalid_argument("Not a number: " + request.Value(name));
    return *id;
  };
  try {
    admin::VintalkDB db;
    db.SetConnectString(connect_string_);
    if (action == "room_add") {
      db.Rooms()->Add(request.Value("title"));
    } else if (action == "room_rename") {
      const int32_t id = id_of("id");
      // The page may be older than the data: an item that has been removed since it was shown is
      // answered with a notice.
      auto room = db.Rooms()->GetItemById(id);
      if (!room) return "There is no room " + std::to_string(id) + ".";
      std::string title = request.Value("title");
      room->SetTitle(title);
    } else if (action == "room_remove") {
      const int32_t id = id_of("id");
      if (!db.Rooms()->RemoveById(id)) return "There is no room " + std::to_string(id) + ".";
    } else if (action == "user_add") {
      db.Users()->Add(request.Value("username"), request.Value("firstname"), request.Value("lastname"),
                      request.Value("email"));
    } else if (action == "user_rename") {
      const int32_t id = id_of("id");
      auto user = db.Users()->GetItemById(id);
      if (!user) return "There is no user " + std::to_string(id) + ".";
      std::string name = request.Value("username");
      user->SetUserName(name);
    } else if (action == "user_remove") {
      const int32_t id = id_of("id");
      if (!db.Users()->RemoveById(id)) return "There is no user " + std::to_string(id) + ".";
    } else if (action == "present_remove") {
      const int32_t room_id = id_of("room");
      const int32_t user_id = id_of("user");
      auto room = db.Rooms()->GetItemById(room_id);
      if (!room) return "There is no room " + std::to_string(room_id) + ".";
      if (!room->ActiveUsers()->RemoveById(user_id)) {
        return "User " + std::to_string(user_id) + " is not in that room.";
      }
    } else if (action == "message_remove") {
      const int32_t room_id = id_of("room");
      const int32_t id = id_of("id");
      if (!admin::Moderation(connect_string_).RemoveMessage(room_id, id)) {
        return "Room " + std::to_string(room_id) + " holds no message " + std::to_string(id) + ".";
      }
    } else if (action == "ban_add") {
      std::optional<store::BanKind> kind = admin::ParseBanKind(request.Value("kind"));
      if (!kind) return "A ban is of a name or an address.";
      // An empty duration and an unreadable one are kept apart: the first leaves `seconds` unset,
      // a ban for good, while the second is refused, so a slip of the keyboard does not make a ban
      // permanent.
      std::optional<int64_t> seconds;
      const std::string duration(automation::TrimBlanks(request.Value("duration")));
      if (!duration.empty()) {
        seconds = admin::ParseDuration(duration);
        if (!seconds) return "A duration is a number and s, m, h or d (30m, 2h, 7d); leave it empty for good.";
      }
      admin::Moderation(connect_string_).AddBan(*kind, request.Value("value"), seconds, request.Value("reason"));
    } else if (action == "ban_remove") {
      const int32_t id = id_of("id");
      if (!admin::Moderation(connect_string_).RemoveBan(id)) return "There is no ban " + std::to_string(id) + ".";
    } else {
      return "Unknown action.";
    }
  } catch (const admin::ModerationError& e) {
    return e.what();
  } catch (const automation::AutomationError& e) {
    // Rethrown so that Answer logs the failure and shows the 503 page. A model error outside the
    // connection's range, 1116 for example, is returned as a notice instead, and PostPage answers
    // 400.
    if (IsEngineFailure(e) || IsConnectionError(e)) throw;
    return ErrorNotice(e);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return {};
}

// Leaves the status to the caller, which may have set 403 or 429. The token in the form is for
// this visitor's id, so the matching cookie must be in the browser already or go out with this
// response.
void AdminPage::ShowLogin(HttpPageContext& page, const Visitor& visitor, std::string_view notice) const {
  std::string html(kHead);
  html += Notice(notice);
  html += "<form method=\"POST\" action=\"/admin\">" + Hidden("action", "login") + CsrfField(visitor) +
          "<label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\" "
          "required></label> <button type=\"submit\">Log in</button></form>\r\n";
  html += kFoot;
  page.response().Write(html);
}

// Makes no login check of its own; callers must come here with a logged-in visitor. The lists are
// read afresh, so the page shown after a refused change gives the data as it now stands.
void AdminPage::ShowRooms(HttpPageContext& page, const Visitor& visitor, std::string_view notice) const {
  admin::VintalkDB db;
  db.SetConnectString(connect_string_);
  auto rooms = db.Rooms();
  auto users = db.Users();
  const std::string csrf = CsrfField(visitor);
  // `fields` goes in as finished HTML, so it must come from helpers that encode their values, as
  // Hidden and TextInput do. The one `csrf` field serves all forms on the page.
  auto form = [&csrf](std::string_view action, const std::string& fields, std::string_view button) {
    return "<form method=\"POST\" action=\"/admin\">" + Hidden("action", action) + csrf + fields +
           " <button type=\"submit\">" + std::string(button) + "</button></form>";
  };

  std::string html(kHead);
  html += Notice(notice);
  html += form("logout", "", "Log out") + "\r\n";

  html += "<section><h2>Rooms</h2>\r\n<table id=\"rooms\"><tr><th>ID</th><th>Title</th><th></th></tr>\r\n";
  // The model's collections count from 1, so the loop runs up to and including Count().
  for (int32_t i = 1; i <= rooms->Count(); ++i) {
    auto room = rooms->item(i);
    const std::string id = std::to_string(room->Id());
    html += "<tr><td>" + id + "</td><td><a href=\"/admin?room=" + id + "\">" + HtmlEncode(room->Title()) +
            "</a></td><td>" +
            form("room_rename", Hidden("id", id) + TextInput("title", room->Title(), "Title"), "Rename") + " " +
            form("room_remove", Hidden("id", id), "Remove") + "</td></tr>\r\n";
  }
  html += "</table>\r\n" + form("room_add", TextInput("title", "", "New room title"), "Add room") + "</section>\r\n";

  html +=
      "<section><h2>Registered users</h2>\r\n<table id=\"users\"><tr><th>ID</th><th>User name</th>"
      "<th>First name</th><th>Last name</th><th>E-mail</th><th></th></tr>\r\n";
  for (int32_t i = 1; i <= users->Count(); ++i) {
    auto user = users->item(i);
    const std::string id = std::to_string(user->Id());
    html += "<tr><td>" + id + "</td><td>" + HtmlEncode(user->UserName()) + "</td><td>" + HtmlEncode(user->FirstName()) +
            "</td><td>" + HtmlEncode(user->LastName()) + "</td><td>" + HtmlEncode(user->Email()) + "</td><td>" +
            form("user_rename", Hidden("id", id) + TextInput("username", user->UserName(), "User name"), "Rename") +
            " " + form("user_remove", Hidden("id", id), "Remove") + "</td></tr>\r\n";
  }
  html += "</table>\r\n" +
          form("user_add",
               TextInput("username", "", "User name") + TextInput("firstname", "", "First name") +
                   TextInput("lastname", "", "Last name") + TextInput("email", "", "E-mail"),
               "Add user") +
          "</section>\r\n";

  html +=
      "<section><h2>Bans</h2>\r\n<table id=\"bans\"><tr><th>ID</th><th>Kind</th><th>Name or address</th>"
      "<th>Until</th><th>Reason</th><th>Since</th><th></th></tr>\r\n";
  for (const store::Ban& ban : admin::Moderation(connect_string_).Bans()) {
    const std::string id = std::to_string(ban.id);
    html += "<tr><td>" + id + "</td><td>" + std::string(admin::BanKindName(ban.kind)) + "</td><td>" +
            HtmlEncode(ban.value) + "</td><td>" + (ban.until ? ban.until->ToText() + " UTC" : "for good") +
            "</td><td>" + HtmlEncode(ban.reason) + "</td><td>" + ban.created.ToText() + " UTC</td><td>" +
            form("ban_remove", Hidden("id", id), "Lift") + "</td></tr>\r\n";
  }
  // Posts the same ban_add as the form in ShowBanPoster but sends no room, so PostPage returns to
  // the room list afterwards.
  html += "</table>\r\n" +
          form("ban_add",
               BanKindSelect("name") + TextInput("value", "", "Name or address") +
                   TextInput("duration", "", "Duration (30m, 2h, 7d)") + TextInput("reason", "", "Reason"),
               "Ban") +
          "</section>\r\n";
  html += kFoot;
  page.response().Write(html);
}

// Shows who is in a room and one page of its messages. If the room does not exist, the room list
// appears in its place with 404, which overrides a 400 that PostPage has set. Like ShowRooms, it
// relies on its callers for the login check.
void AdminPage::ShowPresent(HttpPageContext& page, const Visitor& visitor, int32_t room_id, std::string_view notice,
                            int32_t page_number) const {
  admin::VintalkDB db;
  db.SetConnectString(connect_string_);
  auto room = db.Rooms()->GetItemById(room_id);
  if (!room) {
    page.http_response().status = 404;
    return ShowRooms(page, visitor, "There is no room " + std::to_string(room_id) + ".");
  }
  auto present = room->ActiveUsers();
  const std::string csrf = CsrfField(visitor);
  const std::string room_field = Hidden("room", std::to_string(room_id));

  std::string html(kHead);
  html += Notice(notice);
  html += "<p><a href=\"/admin\">All rooms</a></p>\r\n<h2>Present in " + HtmlEncode(room->Title()) +
          "</h2>\r\n<table id=\"present\"><tr><th>ID</th><th>User name</th><th>First name</th>"
          "<th>Last name</th><th>E-mail</th><th>Last visit</th><th></th></tr>\r\n";
  for (int32_t i = 1; i <= present->Count(); ++i) {
    auto user = present->item(i);
    const std::optional<automation::DateTime> last_visit = user->LastVisitIfPresent();
    // A user can go between the listing of the room and this read; the row then says "left" in
    // place of a time.
    const std::string visit = last_visit ? last_visit->ToText() : "left";
    const std::string id = std::to_string(user->Id());
    html += "<tr><td>" + id + "</td><td>" + HtmlEncode(user->UserName()) + "</td><td>" + HtmlEncode(user->FirstName()) +
            "</td><td>" + HtmlEncode(user->LastName()) + "</td><td>" + HtmlEncode(user->Email()) + "</td><td>" +
            HtmlEncode(visit) + "</td><td>" + "<form method=\"POST\" action=\"/admin\">" +
            Hidden("action", "present_remove") + csrf + room_field + Hidden("user", id) +
            " <button type=\"submit\">Put out</button></form></td></tr>\r\n";
  }
  html += "</table>\r\n";
  if (present->Count() == 0) html += "<p>Nobody is in this room.</p>\r\n";

  // Newest first, a page at a time: what needs the operator is what was said last.
  std::vector<store::RoomEvent> events =
      admin::Moderation(connect_string_).MessagesPage(room_id, page_number, kMessagesPerPage);
  // MessagesPage can return one event beyond the page, as a sign that older ones exist: 51 events
  // give the link, and the last is dropped to leave 50, while exactly 50 give no link.
  const bool older = events.size() > static_cast<size_t>(kMessagesPerPage);
  if (older) events.pop_back();
  html += "<h2>Messages, newest first</h2>\r\n";
  std::string pages;
  // Depends on the page number alone, so a page past the last message still offers the way back.
  if (page_number > 1) {
    pages += "<a rel=\"prev\" href=\"" + RoomPageHref(room_id, "&page=" + std::to_string(page_number - 1)) +
             "\">Newer messages</a> ";
  }
  if (older) {
    pages += "<a rel=\"next\" href=\"" + RoomPageHref(room_id, "&page=" + std::to_string(page_number + 1)) +
             "\">Older messages</a>";
  }
  // Built once and placed both above and below the table; when there is neither a newer nor an
  // older page it stays empty and no line appears.
  if (!pages.empty()) pages = "<p class=\"pages\">Page " + std::to_string(page_number) + ": " + pages + "</p>\r\n";
  html += pages;
  html +=
      "<table id=\"messages\"><tr><th>ID</th><th>Date</th><th>From</th><th>To</th><th>Address</th>"
      "<th>Text</th><th></th></tr>\r\n";
  for (const store::RoomEvent& event : events) {
    const std::string id = std::to_string(event.id);
    std::string actions = "<a href=\"" + RoomPageHref(room_id, "&remove=" + id) + "\">remove</a>";
    // A ban link needs a value to ban: without a name, or below without an address, ShowBanPoster
    // would answer 404.
    if (!event.from.empty()) {
      actions += " <a href=\"" + RoomPageHref(room_id, "&ban=" + id + "&kind=name") + "\">ban this poster (name)</a>";
    }
    if (!event.address.empty()) {
      actions +=
          " <a href=\"" + RoomPageHref(room_id, "&ban=" + id + "&kind=address") + "\">ban this poster (address)</a>";
    }
    html += "<tr><td>" + id + "</td><td>" + event.created.ToText() + "</td><td>" + HtmlEncode(event.from) +
            "</td><td>" + HtmlEncode(event.to) + "</td><td>" + HtmlEncode(event.address) + "</td><td>" +
            HtmlEncode(event.text) + "</td><td>" + actions + "</td></tr>\r\n";
  }
  html += "</table>\r\n";
  if (events.empty()) html += "<p>No messages" + std::string(page_number > 1 ? " on this page" : "") + ".</p>\r\n";
  html += pages;
  html += kFoot;
  page.response().Write(html);
}

// The link that leads here is a plain GET, so this view shows the message and leaves the removal
// to the form's POST with its token. The hidden room field both identifies the message for Change
// and brings the operator back to the room's page.
void AdminPage::ShowRemoval(HttpPageContext& page, const Visitor& visitor, int32_t room_id, int32_t id_chat) const {
  const std::optional<store::RoomEvent> event = admin::Moderation(connect_string_).Message(room_id, id_chat);
  if (!event) {
    page.http_response().status = 404;
    return ShowPresent(page, visitor, room_id,
                       "Room " + std::to_string(room_id) + " holds no message " + std::to_string(id_chat) + ".");
  }
  const std::string id = std::to_string(id_chat);
  std::string html(kHead);
  html +=
      "<h2>Remove this message?</h2>\r\n<table id=\"message\"><tr><th>ID</th><th>Date</th><th>From</th>"
      "<th>To</th><th>Address</th><th>Text</th></tr>\r\n<tr><td>" +
      id + "</td><td>" + event->created.ToText() + "</td><td>" + HtmlEncode(event->from) + "</td><td>" +
      HtmlEncode(event->to) + "</td><td>" + HtmlEncode(event->address) + "</td><td>" + HtmlEncode(event->text) +
      "</td></tr>\r\n</table>\r\n";
  html += "<p>It goes from every window of the room at its next heartbeat, and cannot be brought back.</p>\r\n";
  html += "<form method=\"POST\" action=\"/admin\">" + Hidden("action", "message_remove") + CsrfField(visitor) +
          Hidden("room", std::to_string(room_id)) + Hidden("id", id) +
          "<button type=\"submit\">Remove</button></form> <a href=\"" + RoomPageHref(room_id) + "\">Keep it</a>\r\n";
  html += kFoot;
  page.response().Write(html);
}

// Fills a ban form from a message. Only the exact word "address" picks the poster's address; any
// other kind, an empty one included, picks the name. The operator can edit the fields before
// sending, and Change takes what the form holds without looking at the message again.
void AdminPage::ShowBanPoster(HttpPageContext& page, const Visitor& visitor, int32_t room_id, int32_t id_chat,
                              std::string_view kind) const {
  const std::optional<store::RoomEvent> event = admin::Moderation(connect_string_).Message(room_id, id_chat);
  const bool by_address = kind == "address";
  // A missing message and a message without the wanted value both give an empty string, so the
  // check below covers both, and past it `event` is known to be set.
  const std::string value = !event ? "" : by_address ? event->address : event->from;
  if (value.empty()) {
    page.http_response().status = 404;
    return ShowPresent(page, visitor, room_id,
                       "Room " + std::to_string(room_id) + " holds no message " + std::to_string(id_chat) +
                           " with a poster's " + (by_address ? "address" : "name") + ".");
  }
  std::string html(kHead);
  html += "<h2>Ban the poster of message " + std::to_string(id_chat) + "</h2>\r\n<p>" + HtmlEncode(event->text) +
          "</p>\r\n";
  html += "<form method=\"POST\" action=\"/admin\">" + Hidden("action", "ban_add") + CsrfField(visitor) +
          Hidden("room", std::to_string(room_id)) + BanKindSelect(by_address ? "address" : "name") + " " +
          TextInput("value", value, "Name or address") + " " + TextInput("duration", "", "Duration (30m, 2h, 7d)") +
          " " + TextInput("reason", "message " + std::to_string(id_chat), "Reason") +
          " <button type=\"submit\">Ban</button></form> <a href=\"" + RoomPageHref(room_id) + "\">Cancel</a>\r\n";
  html += "<p>Leave the duration empty to ban for good.</p>\r\n";
  html += kFoot;
  page.response().Write(html);
}

}  // namespace corvalo::server
