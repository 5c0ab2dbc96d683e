// The administration page of the site, /admin, over VintalkDB and
// Moderation: rooms, registered users, bans, and a room's present users and
// latest messages.
//
// It exists only when the configuration holds admin_password_hash (the site
// registers no route otherwise, so /admin answers 404). The operator logs in
// with the password of that hash; the login is a session record of the
// database (store/site/site_sessions.h) whose id a signed cookie of its own
// carries (HttpOnly, SameSite=Strict, Path=/admin, eight hours), so several
// hosts that share the secret and the database share logins, and a logout
// ends the login on all of them.
//
//   GET  /admin           the login form, or the rooms, the users and the bans
//   GET  /admin?room=ID   the users present in a room, with their last visit,
//                         and the room's latest messages
//   POST /admin           field "action": login, logout, room_add,
//                         room_rename, room_remove, user_add, user_rename,
//                         user_remove, present_remove, message_remove (room,
//                         id), ban_add (kind name|address, value, duration
//                         like 2h or empty for good, reason), ban_remove (id)
//
// Every form carries a CSRF token (purpose "csrf") tied to the id in the
// admin cookie; a POST without a valid one changes nothing and answers 403,
// as does one a browser says comes from another site.
// A successful change answers 303 back to the page; a numbered error of the
// administration model is shown on the page. When the database fails, the
// page answers 503 with the model's numbered error (its number and
// description; a failure of the engine that the model passes on shows as
// error 1100 of "Corvalo Connection"), and the cause, the engine's own
// message where there is one, goes to the log, never onto the page.
//
// Guessing the password costs time on every host together: failed logins
// from one client address (as the trusted proxies tell it) lock that address
// out for 1, 2, 4, ... up to 300 seconds, and the whole site checks at most
// admin_logins_per_minute passwords a minute (429 either way; both kept in
// the database, store/site/site_limits.h, taken with the check in one step). A
// login runs on one thread of the page's own, at a lower priority, with eight
// waiting places (BoundedWorker): it moves there from its page thread before
// it checks or hashes anything, so logins hold no page thread and take at
// most one CPU, which the pages come before. When the places are all taken a
// login answers 429 at once. Everything written into the page is
// HTML-encoded.
#ifndef CORVALO_SERVER_SITE_ADMIN_PAGE_H_
#define CORVALO_SERVER_SITE_ADMIN_PAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/password_hash.h"
#include "automation/error.h"
#include "host/signed_token.h"
#include "server/http/bounded_worker.h"
#include "server/http/http_page_context.h"

namespace corvalo::server {

class AdminPage {
 public:
  // The hashing thread's nice value: the pages' threads come first.
  static constexpr int kHashingNice = 10;

  // `password_hash` is the configured admin_password_hash; a ConfigError when
  // it is not one that `corvalo hash-password` makes. `secure` adds Secure
  // to every cookie; a visitor who came over https gets it anyway.
  // `checks_per_minute` is the site-wide ceiling on password checks (0: none).
  AdminPage(std::string connect_string, std::string_view password_hash, std::string_view secret, bool secure,
            int32_t checks_per_minute);

  // Safe to call from several worker threads at once.
  void Get(HttpPageContext& page);
  void Post(HttpPageContext& page);

 private:
  struct Visitor {
    std::string id;          // the admin cookie's id; the CSRF tokens are tied to it
    bool logged_in = false;  // the id is an open administration session
  };

  void GetPage(HttpPageContext& page);
  void PostPage(HttpPageContext& page);
  Visitor VisitorOf(HttpPageContext& page, bool* is_new) const;
  void SetCookie(HttpPageContext& page, const std::string& id) const;
  std::string CsrfField(const Visitor& visitor) const;

  void LogIn(HttpPageContext& page, const Visitor& visitor);
  void ShowLogin(HttpPageContext& page, const Visitor& visitor, std::string_view notice) const;
  void ShowRooms(HttpPageContext& page, const Visitor& visitor, std::string_view notice) const;
  // A room's page: who is present, and its messages newest first, page
  // `page_number` of them (from 1), each with its poster's address and the
  // links to remove it or ban its poster.
  void ShowPresent(HttpPageContext& page, const Visitor& visitor, int32_t room_id, std::string_view notice,
                   int32_t page_number = 1) const;
  // The question before a message goes: the message, and a button that removes it.
  void ShowRemoval(HttpPageContext& page, const Visitor& visitor, int32_t room_id, int32_t id_chat) const;
  // The ban form filled in for a message's poster: its name or its address.
  void ShowBanPoster(HttpPageContext& page, const Visitor& visitor, int32_t room_id, int32_t id_chat,
                     std::string_view kind) const;
  // Runs one change; returns the notice to show (empty on success). A
  // failure of the database is thrown on, for Answer.
  std::string Change(HttpPageContext& page, const std::string& action) const;
  // Runs `show`; an error of the model or the database it raises becomes
  // the failure page and a line in the log.
  template <class Show>
  void Answer(HttpPageContext& page, const Show& show) const;
  void ShowFailure(HttpPageContext& page, const automation::AutomationError& error) const;

  const std::string connect_string_;
  admin::PasswordHash password_;
  host::TokenSigner cookie_signer_;
  host::TokenSigner csrf_signer_;
  const bool secure_;
  const int32_t checks_per_minute_;
  BoundedWorker hashing_{1, 8, kHashingNice};
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_ADMIN_PAGE_H_
