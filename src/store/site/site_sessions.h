// The site's session records: who logged in, under which name, until when,
// and which session holds a name that is present in a room.
//
// A login of the lobby or of the administration page is one SITE_SESSION
// row, found by its random id, which is all the signed cookie carries; the
// details live here, so several hosts on one database share the sessions
// and a logout ends the session on all of them. Logging out deletes the row;
// an expired row is never read and goes at a later login.
//
// Names are compared by their canonical keys (store/schema/name_key.h): `Alice`,
// `alice ` and a Cyrillic look-alike are one name. The first session to
// enter a room under a chat name holds it (one SITE_NAME_HOLDER row per
// key) while a name of that key is present in any room, and
// for kClaimSeconds after the claim, which covers the moment between the
// claim and the chat's own room entry. Any other session asking for that
// name meanwhile is refused.
//
// Times are UTC (host::UnixNow()). Each function runs on the caller's open
// connection; changes run in a SiteWrite of their own. Database failures
// pass through unchanged.
#ifndef CORVALO_STORE_SITE_SITE_SESSIONS_H_
#define CORVALO_STORE_SITE_SITE_SESSIONS_H_

#include <optional>
#include <string>
#include <string_view>

#include "automation/date_time.h"
#include "db/connection.h"

namespace corvalo::store {

inline constexpr int64_t kClaimSeconds = 5;

// A visitor as it typed itself at the lobby; empty texts for what it left out.
struct SiteIdentity {
  std::string user_name;
  std::string first_name;
  std::string last_name;
  std::string email;
};

// A login of the lobby.
struct ChatLogin {
  std::string id;  // the new session's id, random
  SiteIdentity identity;
  std::string chat_name;          // identity.user_name as the chat stores it
  std::string chat_display_name;  // how the chat would show the visitor (store/schema/display_name.h)
  std::string replaces;           // the session the visitor's cookie carried, "" for none
  std::string address;            // the client address it logs in from (for the address bans)
  automation::DateTime now;
  automation::DateTime expires;
};

enum class LoginOutcome {
  kStarted,
  kNameInUse,         // the chat name is held by another session, or present in a room
  kNameRegistered,    // a registered user's name is one person's with it, spelt otherwise
  kDisplayNameInUse,  // someone else present in a room is shown under that display name
};

// In one SiteWrite: drops expired sessions and the hold of its own name when
// void (every void hold at most once a minute per process: they are only
// kept rows), checks the names, and on kStarted adds the session, which takes
// over the hold of the session it replaces on the same name; the replaced
// session ends in any case then. On a refusal nothing is written. Its reads
// are by key and index: a login costs the same however many are present.
LoginOutcome StartChatSession(db::Connection& connection, const ChatLogin& login);

// A lobby session as a chat request sees it: one statement over the session,
// the hold of its name, both found by key, and the bans of its name
// (store/site/site_bans.h), by index, and of the address it logged in from.
struct ChatSession {
  SiteIdentity identity;
  std::string chat_name;
  bool held_here = false;       // this session holds the chat name's key
  bool held_elsewhere = false;  // another session holds it (it may be void, see ClaimName)
  bool banned = false;          // a ban of the user name, the chat name, its key or the address is in force
};
// nullopt when there is no such lobby session, or it expired.
std::optional<ChatSession> ReadChatSession(db::Connection& connection, std::string_view id, automation::DateTime now);

// Whether the lobby session `id` may still make a chat change at `now`: it
// is in force, its name is not banned, and no other session holds its chat
// name. What a change asks inside its write (store/chat/chat_write.h).
bool SessionMayAct(db::Connection& connection, std::string_view id, automation::DateTime now);

// At room entry: the session takes the hold of `chat_name` unless another
// session's hold is in force (the name present anywhere, or claimed less
// than kClaimSeconds ago). True when this session holds it afterwards.
bool ClaimName(db::Connection& connection, std::string_view id, std::string_view chat_name, automation::DateTime now);

// Gives up the hold of `id` on its name, if it has one, so that the name is
// free at once for a later login (after a ban is lifted, say).
void ReleaseName(db::Connection& connection, std::string_view id);

// An administration login, until `expires`.
void StartAdminSession(db::Connection& connection, std::string_view id, automation::DateTime now,
                       automation::DateTime expires);

// Whether `id` is an administration session that has not ended or expired.
// One statement.
bool IsAdminSession(db::Connection& connection, std::string_view id, automation::DateTime now);

// Ends the session `id`, of either kind; nothing when there is none.
void EndSiteSession(db::Connection& connection, std::string_view id);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_SITE_SESSIONS_H_
