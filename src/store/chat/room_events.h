// A room's events: storing one, and reading those a visitor may see.
//
// An event's number is taken and its row, its room link, the poster's last
// visit and the pruning of the room are written in one ChatWrite of the room
// (ChatScope::kPost): two saves at once never draw the same number, saves of
// different rooms do not wait on each other, and a failure stores nothing.
#ifndef CORVALO_STORE_CHAT_ROOM_EVENTS_H_
#define CORVALO_STORE_CHAT_ROOM_EVENTS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "automation/date_time.h"
#include "db/connection.h"
#include "store/chat/chat_write.h"
#include "store/chat/new_event.h"

namespace corvalo::store {

// Stores `event`, stamps the last visit of `visit_user` in the room (-1:
// none; a missing presence row has nothing to stamp) and prunes the room to
// `max_kept` events (-1 keeps all). Returns the event's number.
int32_t AppendEvent(db::Connection& connection, const NewEvent& event, int32_t visit_user, int32_t max_kept,
                    const Clock& clock);

// How many messages one visitor, and one client address under any names,
// may post in a stretch of time, in all rooms; a negative count for no limit.
struct MessageRate {
  int32_t messages = -1;
  int32_t per_seconds = 10;
  int32_t per_address = -1;
};

// How long a save that lost its server waits for another (a standby's
// promotion) before it reports the failure.
inline constexpr std::chrono::milliseconds kSaveReconnectPatience{10000};

enum class PostOutcome {
  kStored,
  kRefused,  // the visitor (or a private message's recipient) is not present in the room
  kTooMany,  // the visitor posted `messages` messages in the last `per_seconds` seconds, or its
             // address `per_address`
};

// A message (3 public, 4 private to `event.to`) posted from the message form
// by the visitor with exactly this user name from the client address
// `address` (an IP address as text; "" or another text counts under itself),
// as `event` from that visitor (its `from` is set here). Stored only while
// `visitor_check` (when set) holds and the visitor takes part or pauses in an
// existing room, a private message only to a user present there, and within
// the rate, the visitor's and its address's (SITE_POST, a row per stored
// message, shared by every host); all checked in the same ChatWrite
// (kRefused otherwise). A stored message's number goes to `*stored_id`
// when given.
//
// A save with `event.save_key` whose server went away while it ran (the
// primary lost mid-commit) is run once more on a new session, which waits up
// to kSaveReconnectPatience for a server that takes writes; the key, stored
// with the message, keeps that second attempt from storing it twice.
PostOutcome PostMessage(db::Connection& connection, std::string_view user_name, std::string_view address,
                        const VisitorCheck& visitor_check, NewEvent event, int32_t max_kept, const MessageRate& rate,
                        const Clock& clock, int32_t* stored_id = nullptr);

// What the message list asks before its rows.
struct ListHead {
  int32_t visitor = -1;  // the visitor's number, -1 when not registered
  int32_t newest = 0;    // the room's largest event number, 0 when none
  bool present = false;  // the visitor has a presence row in the room
  int32_t floor = 0;     // the lowest event number the visitor may see (fixed at entry)
  int32_t edits = 0;     // how often the room's stored events were changed or removed
};
ListHead ReadListHead(db::Connection& connection, int32_t id_room, std::string_view user_name);

// Which of the room's events a visitor sees: public messages, events without
// a user, and private messages to or from the visitor; optionally only
// those whose text contains `search` (LIKE, "%" and "_" keep their meaning)
// and those numbered `first_event` or more.
struct EventFilter {
  int32_t id_room = 0;
  int32_t visitor = -1;
  std::string search;
  std::optional<int32_t> first_event;
};

// How many events the filter lets through. Without a search or a range it
// is read from the room's tally; otherwise every event of the room in the
// filter's range is read, so a caller asks only when it needs the number.
int32_t CountVisibleEvents(db::Connection& connection, const EventFilter& filter);

// One event as the list shows it, with the names of its users joined.
struct EventRow {
  int32_t code = 0;
  int32_t id_chat = 0;
  int32_t from = -1;  // -1 for none
  int32_t to = -1;
  std::optional<std::string> icon;
  std::string date;  // DATE_CREATION as text
  std::string text;
  std::string from_name;   // display names; "" for no such user
  std::string from_email;  // "" for none
  std::string to_name;
  std::string to_email;
};

// Whether the filter's visibility (not its search or range) lets `row`
// through for `visitor`, a registered user's number: the same rule as the
// statements of CountVisibleEvents and VisibleEvents.
bool VisibleTo(const EventRow& row, int32_t visitor);

// The same rule for an event sent by `from` to `to` (-1 for none).
bool VisibleTo(int32_t from, int32_t to, int32_t visitor);

// Every event of the room numbered `floor` or more, whoever may see it, in
// ascending list order (time, then number), without its users' names; at
// most `limit` rows. With `floor` INT32_MIN it reads no more rows than it
// returns.
std::vector<EventRow> ReadRoomRange(db::Connection& connection, int32_t id_room, int32_t floor, int32_t limit);

// The events of the room numbered above `after`, read as ReadRoomRange reads
// them; at most `limit` rows.
std::vector<EventRow> ReadRoomEventsAfter(db::Connection& connection, int32_t id_room, int32_t after, int32_t limit);

// How many events ReadRoomRange would read of those numbered `floor` to
// `last`, the sum of their numbers and the lowest of them: one indexed
// statement that tells whether rows held of them still are the room's.
// Numbers are never given twice, so an event deleted or committed late
// changes the count or the sum, unless deletions and late ones exactly make
// up for each other in both; the lowest number tells how far the room's
// oldest events were pruned.
struct RangeTally {
  int32_t count = 0;
  int64_t sum = 0;
  int32_t lowest = 0;  // 0 when there is none
};
RangeTally TallyRoomRange(db::Connection& connection, int32_t id_room, int32_t floor, int32_t last);

// Fills in the names and addresses of the users of `rows` from USERS, by
// their numbers, in one read (none when no row names a user): the same
// names VisibleEvents joins.
void JoinUserNames(db::Connection& connection, std::vector<EventRow>& rows);

// What JoinUserNames gives one user: the display name, and the address
// ("" for none; a user who has gone keeps the name and loses the address).
struct UserNames {
  std::string name;
  std::string email;
};

// The names of the users numbered `ids` (distinct) as JoinUserNames reads
// them: one read of USERS, and one of DEPARTED_USER for those it lacks. A
// number neither holds is missing from the map.
std::unordered_map<int32_t, UserNames> ReadUserNames(db::Connection& connection, const std::vector<int32_t>& ids);

// The distinct user numbers `rows` name, senders and recipients.
std::vector<int32_t> UsersOf(const std::vector<EventRow>& rows);

// Fills in the names of `rows` from `find` (null: a number no user ever
// held, which shows no name).
void FillUserNames(std::vector<EventRow>& rows, const std::function<const UserNames*(int32_t)>& find);

// The events of a filter in list order (time, then number; newest first
// when `descending`), read one at a time; the room's range is found through
// its index, so the cost is that of the range, not of the other rooms'
// events. With `limit` only that many rows after skipping `offset`;
// with `newest` only the newest that many, still in list order. The
// connection must stay open while it is read.
class VisibleEvents {
 public:
  struct Window {
    std::optional<int32_t> limit;
    int32_t offset = 0;
    std::optional<int32_t> newest;
  };
  VisibleEvents(db::Connection& connection, const EventFilter& filter, bool descending, const Window& window);
  ~VisibleEvents();
  VisibleEvents(const VisibleEvents&) = delete;
  VisibleEvents& operator=(const VisibleEvents&) = delete;

  // The next row into `row`; false after the last.
  bool Next(EventRow& row);

 private:
  bool ReadRow(EventRow& row);

  std::unique_ptr<db::Recordset> rows_;
  std::vector<EventRow> reversed_;  // the newest rows of an ascending list, last first
};

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_ROOM_EVENTS_H_
