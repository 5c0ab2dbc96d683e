// Held room rows: a room's events held in process memory, per database and
// room, and shared by the list loads of all its visitors.
//
// A room's visitors reload their lists after each change of the room, every
// one of them for nearly the same rows. A host therefore reads the room's
// events once, from the lowest entry its visitors ask from, and keeps them
// while the room's Mark (db/change_listener.h) stays the one taken before
// they were read and the room's newest event is the one read with them.
// Each load then picks out what its visitor may see (VisibleTo, the
// statements' rule), counts it for the page links and copies only the rows
// it shows; their users' names come from those held of the database
// (store/chat/held_user_names.h), so a name that changed anywhere shows at
// once and a load whose range and names are held runs no statement.
//
// Once the Mark moved or the newest event grew, with the same listener in the
// same epoch, a load reads only the events numbered above the range's newest
// and makes a new range of the held rows and them, after one indexed
// statement (TallyRoomRange) found the room's events numbered up to the
// range's newest the same in count and sum of numbers, from the lowest
// number the room still has: a room that keeps only its newest events drops
// its oldest with each new one, and those held rows go. It relies on an
// event's number never being given again; an event changed in place (its
// text or time rewritten by hand) moves the room's ROOM_EVENT_EDIT count,
// which the head carries, and the range is read again whole. An
// older event deleted or committed late, a new one that sorts before the last
// held row, or more than kMostHeldRows in all have the range read again whole;
// so do another listener or epoch, and a visitor asking further back.
//
// Only loads without a search and with a registered visitor are taken from
// memory, and only while the database's change listener listens (after
// store::HoldRoomStates); a room whose range holds more than kMostHeldRows
// events is read from the database as before. Thread-safe; a held range is
// replaced whole, never changed (a range made from it shares its rows).
#ifndef CORVALO_STORE_CHAT_HELD_ROOM_ROWS_H_
#define CORVALO_STORE_CHAT_HELD_ROOM_ROWS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "db/change_listener.h"
#include "db/connection.h"
#include "store/chat/held_room_states.h"
#include "store/chat/room_events.h"

namespace corvalo::store {

// The most events of one room a host holds; a longer range is read per load.
inline constexpr int32_t kMostHeldRows = 2000;

// What a list load knew of its room before it read anything: take it before
// ReadListHead.
struct RoomRowsMark {
  std::shared_ptr<db::ChangeListener> listener;
  db::ChangeListener::Mark mark;
};

// The room's Mark in the database `connect_string`; nullopt while its rooms'
// rows cannot be held (no listener, or it is not listening).
std::optional<RoomRowsMark> MarkRoomRows(std::string_view connect_string, int32_t id_room);

// The events of one filter, taken from a room's held range. Keeps the range
// alive while it lives.
class HeldEvents {
 public:
  struct Range;  // a room's held events (store/chat/held_room_rows.cc)

  // How many events the filter lets through.
  int32_t count() const { return static_cast<int32_t>(shown_.size()); }

  // The filter's events from `offset` (at most `limit` of them) in list
  // order, newest first when `descending`, with their users' names held of
  // the database `connect_string` or read on the connection `open` gives;
  // nullopt when it gives none. DbError on a failure of the read.
  std::optional<std::vector<EventRow>> Rows(const OpenConnection& open, std::string_view connect_string,
                                            bool descending, int32_t offset, int32_t limit) const;

 private:
  friend std::optional<HeldEvents> HoldVisibleEvents(const OpenConnection&, std::string_view, const RoomRowsMark&,
                                                     const ListHead&, const EventFilter&);
  std::shared_ptr<const Range> range_;
  std::vector<uint32_t> shown_;  // the range's rows the filter lets through, in ascending list order
};

// The events `filter` lets through for the visitor of `head` (read after
// `mark`), from the room's held range, which is read (or extended with the
// events stored after it) on the connection `open` gives first when it is
// missing or out of date. nullopt when they must be read from the
// database (VisibleEvents): a search, no registered visitor, or a range
// longer than kMostHeldRows; also when `open` gives no connection. DbError
// on a failure of the read.
std::optional<HeldEvents> HoldVisibleEvents(const OpenConnection& open, std::string_view connect_string,
                                            const RoomRowsMark& mark, const ListHead& head, const EventFilter& filter);

// Forgets every room's rows held of the database, and their users' names
// (a test dropping it).
void ForgetRoomRows(std::string_view connect_string);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_HELD_ROOM_ROWS_H_
