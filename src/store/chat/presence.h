// Who is present in a room, and the changes of presence after entry: a
// break, a return and a leave. Each change is one ChatWrite that checks and
// writes together and stamps the room's presence time, so that every
// window's heartbeat sees the change.
#ifndef CORVALO_STORE_CHAT_PRESENCE_H_
#define CORVALO_STORE_CHAT_PRESENCE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/date_time.h"
#include "db/connection.h"
#include "store/chat/chat_write.h"

namespace corvalo::store {

enum class Presence { kAbsent, kTakingPart, kOnBreak };

// Whether the user has a presence row in the room and whether it is paused.
// User number -1 is absent without a query.
Presence FindPresence(db::Connection& connection, int32_t id_user, int32_t id_room);

// Presence rows of the room whose PAUSE is null.
int32_t CountUsersTakingPart(db::Connection& connection, int32_t id_room);

// Stamps the room and adds the user's presence row (taking part, last visit
// `now`), in one ChatWrite: 0 done, 1 no such room, and then nothing is
// written. A presence row that already exists fails the call (DbError) and
// nothing is written.
int16_t PlaceUserInRoom(db::Connection& connection, int32_t id_room, int32_t id_user, const Clock& clock);

// One presence row of a room as the user list shows it. The names are those
// of the user's USERS row; `registered` is false when there is none.
struct PresentUser {
  int32_t id_user = 0;
  bool on_break = false;
  bool registered = false;
  std::string user_name;
  std::optional<std::string> first_name;  // nullopt for a null column
  std::optional<std::string> last_name;
};

// Every presence row of the room, by last name, first name and user name
// (missing names first on both engines). One statement.
std::vector<PresentUser> ListPresentUsers(db::Connection& connection, int32_t id_room);

// A break or a return of the visitor (by exact user name) in a room, with
// the text of the event that records it and the room's pruning limit.
struct BreakRequest {
  int32_t id_room = 0;
  std::string user_name;
  std::string event_text;
  int32_t max_kept = -1;
  VisitorCheck visitor_check;  // refused: nothing changes
};

struct BreakResult {
  int32_t id_user = -1;  // the visitor's number, -1 when not registered
  bool changed = false;  // false when there was nothing to change
};

// The heartbeat of an open window is its visitor's sign of life: the
// visitor's last visit in the room (by exact user name) becomes the time
// now when it is older than `stale_before`; nothing is written otherwise,
// or when the visitor is not present. True when it was renewed.
bool RenewVisit(db::Connection& connection, int32_t id_room, std::string_view user_name,
                automation::DateTime stale_before, const Clock& clock);

// The same for the open streams of a room: the last visit of each of
// `users` (user numbers) present in the room becomes the time now when it is
// older than `stale_before`, in one ChatWrite of the room (a statement per 32
// users). Returns how many were renewed.
int32_t RenewVisits(db::Connection& connection, int32_t id_room, const std::vector<int32_t>& users,
                    automation::DateTime stale_before, const Clock& clock);

// A visitor's window closed: its last visit in the room goes back to
// `stale` (never forward), in one ChatWrite of the room, which moves the
// room's version. Every window still open for the visitor, on any host,
// renews it when it next looks; a leave after a grace then tells from the
// last visit (still `stale` or older: no window renewed it) whether one is
// open. True when the row was set back.
bool SetVisitBack(db::Connection& connection, int32_t id_room, int32_t id_user, automation::DateTime stale);

// The visitor goes on a break, when it takes part in the room: the break,
// its event (6) and the room's stamp are written together, so a second
// click records nothing.
BreakResult TakeBreak(db::Connection& connection, const BreakRequest& request, const Clock& clock);

// The visitor's break ends: the return and its event (7) are written
// together when the visitor was on a break. The room is stamped in any case.
BreakResult ComeBack(db::Connection& connection, const BreakRequest& request, const Clock& clock);

struct LeaveRequest {
  int32_t id_room = 0;
  int32_t leaving = 0;            // the user who leaves
  std::string visitor_name;       // the visitor making the request
  VisitorCheck visitor_check;     // refused: the visitor counts as one without a name
  bool reported_by_sync = false;  // a heartbeat reports a time-out
  bool keep_registration = false;
  // Whether a last visit counts as gone at `now` (the time-out rule).
  std::function<bool(automation::DateTime last_visit, automation::DateTime now)> timed_out;
  // The event that records the leave (kQuit or kTimedOut; 0 for none) and
  // its text for the leaving user's display name.
  int32_t event_code = 0;
  std::function<std::string(const std::string& display_name)> event_text;
  int32_t max_kept = -1;
};

struct LeaveResult {
  std::string leaving_name;  // the display name of the leaving user, "" when not registered
  bool is_visitor = false;   // the leaving user is the visitor
  bool left = false;         // the presence was removed by this request
};

// The leaving user's presence goes when the visitor leaves itself, or when a
// heartbeat reports a user whose last visit has timed out; then the room is
// stamped and, unless the registration is kept or the user is still present
// in another room, the USERS row goes too; the leave's event is stored with
// it. Several windows may report the same user at once, and a request may
// come again: the first removes the user and records the event, the others
// find nothing to do.
LeaveResult Leave(db::Connection& connection, const LeaveRequest& request, const Clock& clock);

// The visitor named `request.visitor_name` leaves every room it is present
// in, each as Leave does for the visitor itself (its event, the stamp, the
// registration), all in one ChatWrite of the whole site, which waits for the
// changes of every room under way: the site's logout. `id_room`, `leaving`,
// `reported_by_sync` and `timed_out` are not read. Returns the number of
// rooms left; 0 when the visitor is not registered, present nowhere, or
// refused by `visitor_check`.
int32_t LeaveEveryRoom(db::Connection& connection, const LeaveRequest& request, const Clock& clock);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_PRESENCE_H_
