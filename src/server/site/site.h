// The web site of `corvalo serve`: the lobby, login and logout, the chat page,
// the images and the health check.
//
//   GET/POST /       the lobby: a login form and the rooms, each opening
//                    /room/ID in the same tab, or its classic window
//                    /chat?room=ID in a window of its own, with who is in it
//   GET /window/room.js, /window/room.css  the /room/ID page's files
//                    (room_window.h)
//   GET /lobby/rooms the lobby's room list items (HTML), which its script
//                    polls every five seconds
//   POST /login      UserName, FirstName, LastName, Email: starts a session
//                    and answers 303 to /, or the lobby with the reason
//   POST /logout     ends the session
//   GET /login/handoff  a signed sign-in link of the host site: starts a
//                    session as /login does and answers 303 to `next`; a bad
//                    link answers 403 and logs why ([server]
//                    handoff_key_file; absent without it)
//   GET/POST /chat   the chat page: every frame and form of a chat window
//   /room/ID/...     the pushed window: its page, JSON actions, history and
//                    stream of events (room_routes.cc, docs/api.md)
//   GET /Corvalo/images/...  the images
//   GET /healthz     "ok"
//   GET /readyz      200 while the database answers, else 503 (readiness.h)
//   GET /metrics     the counts in the Prometheus text format, to
//                    metrics_from only (metrics.h)
//   GET/POST /admin  the administration page (admin_page.h), only when an
//                    admin password hash is configured
//
// While the database cannot be reached, the site's own pages (all but
// /chat) answer 503 with a plain page (unavailable_page.h) and log the
// numbered error; the chat keeps its own answers.
//
// A request that changes state (the login, the logout, an admin form, a
// chat action or room entry) is refused with 403 when a browser says it comes
// from another site (state_change_guard.h); the chat's actions (the rows of
// kind kAction in core/chat_requests.h) answer POST only.
// Behind the configured trusted_proxies, the visitor's address and https come
// from the forwarded headers (trusted_proxies.h); cookies are Secure behind
// https or with secure_cookies.
//
// The site keeps no state in memory: the session cookie carries a signed
// session id, and the session (who logged in, which session holds a name
// present in a room), the login counts and the admin lock-outs are tables
// of the database (store/site/site_sessions.h, store/site/site_limits.h), so several
// hosts may share one PostgreSQL database.
//
// The visitor of a chat request is the session's name only while no other
// session holds it: the first session to enter a room under a name holds it
// while the name is present anywhere; any other session's chat requests are
// a visitor without a name, and its login under that name is refused. A
// chat request costs the site one statement (the session and the hold of its
// name, by key); a room entry that does not hold the name yet claims it.
//
// With [server] trusted_user_header, a request of the lobby from a trusted
// proxy that names a visitor in that header signs that visitor in; the
// header from any other peer is ignored. A request with two copies of it is
// refused (400), from any peer, with a line in the log.
//
// POST /login is counted per client address ([limits] logins_per_minute, on
// all hosts together; 429 beyond it) and refuses a name or an e-mail that is
// not plain text (login_fields.h), a name held by another session, and a
// first and last name that some other present visitor is already shown as.
#ifndef CORVALO_SERVER_SITE_SITE_H_
#define CORVALO_SERVER_SITE_SITE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/class_factory.h"
#include "host/signed_token.h"
#include "server/config/chat_settings.h"
#include "server/config/config.h"
#include "server/http/http_page_context.h"
#include "server/http/router.h"
#include "server/site/admin_page.h"
#include "server/site/login_fields.h"
#include "server/site/metrics.h"
#include "server/site/room_streams.h"
#include "server/site/session_cookie.h"
#include "store/site/site_sessions.h"

namespace corvalo::core {
class Vintalk;
}  // namespace corvalo::core

namespace corvalo::server {

class Site {
 public:
  // `factory` must outlive the site. The chat settings are checked here
  // (ConfigError naming the line); the secret signs sessions and tokens.
  // Opens no database.
  Site(const ServerConfig& config, std::string origin, const std::string& secret,
       const automation::ClassFactory& factory);

  const Router& router() const { return router_; }

  // What the start should tell the operator: "FILE:LINE: ..." for each
  // [icons] entry left out because its picture is neither in images_dir nor
  // built in.
  const std::vector<std::string>& warnings() const { return chat_settings_.warnings(); }

 private:
  // The lobby; after a refusal, its reason and the form filled with what
  // was typed, so that the visitor corrects rather than types it again.
  void ShowLobby(HttpPageContext& page, std::string_view refusal, const LoginFields& typed = {}) const;
  // The lobby's room list items alone, for its script to poll.
  void ShowLobbyRooms(HttpPageContext& page) const;
  void LogIn(HttpPageContext& page) const;
  // GET /login/handoff: a sign-in link of the host site (login_fields.h).
  void HandOff(HttpPageContext& page) const;
  // When trusted_user_header is set and the peer is a trusted proxy, a
  // request naming a visitor other than the session's starts its session
  // (true: the answer is written), and two copies of the header are refused
  // (true). False for anyone else.
  bool SignedInFromHeader(HttpPageContext& page) const;
  // A lobby login of `fields`, counted, checked and refused as POST /login
  // is; true when it started: the cookie is set and the answer is a 303 to
  // `then`. Otherwise the lobby with the reason is written.
  bool StartLogin(HttpPageContext& page, const LoginFields& fields, const std::string& then) const;
  void LogOut(HttpPageContext& page) const;
  void ShowChat(HttpPageContext& page) const;
  // A chat object for the page, with the site's settings and the visitor's
  // address; `object` keeps it.
  core::Vintalk& PrepareChat(HttpPageContext& page, std::shared_ptr<automation::Dispatch>& object) const;
  // Gives `chat` the visitor's identity; with `session_id`, every change it
  // makes asks the database whether that session may still act.
  static void SetChatVisitor(core::Vintalk& chat, const store::SiteIdentity& visitor,
                             const std::optional<std::string>& session_id);
  // The pushed window under /room/N (room_routes.cc).
  void ServeRoom(HttpPageContext& page) const;
  void ShowRoomWindow(HttpPageContext& page, int32_t room) const;
  void RoomRequest(HttpPageContext& page, int32_t room, std::string_view what) const;
  std::shared_ptr<const RoomStreams::IconSources> IconSourcesOf(const core::Vintalk& chat) const;
  // The session id the request's cookie carries, verified; not yet whether
  // the session is open.
  std::optional<std::string> SessionIdOf(HttpPageContext& page) const;
  // The visitor a chat request is: the session's identity, or nullopt for a
  // visitor without a name. Claims the name on a room entry. Sets
  // `*unreadable` when the session could not be read (the database failed),
  // which is not the same as no visitor.
  std::optional<store::SiteIdentity> ChatVisitorOf(HttpPageContext& page, bool room_entry, bool* unreadable) const;

  const std::string connect_string_;
  const Limits limits_;
  std::string handoff_key_;  // empty: no /login/handoff
  const std::string trusted_user_header_;
  ChatSettings chat_settings_;
  SessionCookies cookies_;
  host::TokenSigner relay_signer_;
  PageHost page_host_;
  std::unique_ptr<AdminPage> admin_page_;  // null without admin_password_hash
  SiteMetrics metrics_;
  std::unique_ptr<RoomStreams> room_streams_;
  Router router_;
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_SITE_H_
