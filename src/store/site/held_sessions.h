// Held sessions: what a chat request asks about its visitor's lobby session
// (ReadChatSession), kept in process memory while the database's change
// signal confirms it (db/change_listener.h, on both engines): a change of
// SITE_SESSION, SITE_NAME_HOLDER or SITE_BAN by any host or process (a
// logout, a ban, a name taken over) drops every held session of the database
// at once, this process's own site writes at their commit, others once
// announced (on SQLite, within one poll); a session is also given out only
// before its expiry. A banned session is never held (its request acts on
// it). Nothing is held for a database whose rooms' states are not held
// (store/chat/held_room_states.h) nor while its listener is down. Thread-safe.
#ifndef CORVALO_STORE_SITE_HELD_SESSIONS_H_
#define CORVALO_STORE_SITE_HELD_SESSIONS_H_

#include <optional>
#include <string_view>

#include "automation/date_time.h"
#include "db/change_listener.h"
#include "db/connection.h"
#include "store/site/site_sessions.h"

namespace corvalo::store {

// The held session `id` of the database at `now`, or nullopt when none is
// held (read it, then KeepChatSession).
std::optional<ChatSession> HeldChatSession(std::string_view connect_string, std::string_view id,
                                           automation::DateTime now);

// The signal's mark to take before reading a session; nullopt when sessions
// cannot be held now.
std::optional<db::ChangeListener::Mark> SessionMark(std::string_view connect_string);

// Keeps `session`, read after `mark` was taken, until its expiry (read here,
// one statement) or the next change signalled. DbError on a failure.
void KeepChatSession(db::Connection& connection, std::string_view connect_string, std::string_view id,
                     const ChatSession& session, const db::ChangeListener::Mark& mark);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_HELD_SESSIONS_H_
