#include "store/chat/held_room_rows.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <unordered_map>

#include "automation/mutex.h"
#include "db/process_registry.h"
#include "store/chat/held_room_states.h"
#include "store/chat/held_user_names.h"

namespace corvalo::store {

// A room's events from `floor` on, as read after `mark` with `newest` the
// room's largest number.
struct HeldEvents::Range {
  std::weak_ptr<db::ChangeListener> listener;  // a listener started anew counts its Marks afresh
  db::ChangeListener::Mark mark;
  int32_t newest = 0;
  int32_t edits = 0;  // ListHead::edits when read: an event changed since is read again
  int32_t floor = 0;
  // Ascending list order, without names; a range extended from this one
  // shares its rows.
  std::vector<std::shared_ptr<const EventRow>> rows;
  // What each load's filter asks of `rows`, side by side in the same order:
  // a load reads these and copies only the rows it shows.
  struct Key {
    int32_t id_chat;
    int32_t from;
    int32_t to;
  };
  std::vector<Key> keys;
  // The lowest floor a load asked of this range and of those it extends:
  // where the room's range starts when it is next read whole, so that it
  // rises once the oldest visitor has gone.
  mutable std::atomic<int32_t> lowest_asked{INT32_MAX};
};

namespace {

using Range = HeldEvents::Range;
using SharedRows = std::vector<std::shared_ptr<const EventRow>>;

// A range that was too long to hold: loads asking as far back are read from
// the database until the room changes.
struct TooLong {
  std::weak_ptr<db::ChangeListener> listener;
  db::ChangeListener::Mark mark;
  int32_t floor = 0;
};

struct Room {
  std::shared_ptr<const Range> range;
  std::optional<TooLong> too_long;
};

struct Database {
  automation::Mutex mutex;
  std::unordered_map<int32_t, Room> rooms GUARDED_BY(mutex);
};

db::ProcessRegistry<Database>& Databases() {
  static db::ProcessRegistry<Database> databases;
  return databases;
}

std::shared_ptr<Database> DatabaseOf(std::string_view connect_string) { return Databases().FindOrMake(connect_string); }

// Lowers `value` to `floor` when that is lower.
void LowerTo(std::atomic<int32_t>& value, int32_t floor) {
  for (int32_t seen = value.load(std::memory_order_relaxed);
       floor < seen && !value.compare_exchange_weak(seen, floor, std::memory_order_relaxed);) {
  }
}

// Whether `a` comes before `b` in list order. Dates are stored as
// "YYYY-MM-DD HH:MM:SS" on both engines, whose text order is their time order.
bool SortsBefore(const EventRow& a, const EventRow& b) {
  const int order = a.date.compare(b.date);
  return order < 0 || (order == 0 && a.id_chat < b.id_chat);
}

// The room's events from `floor` on, made of `held`'s rows and those stored
// after them; nullopt when they must all be read again. The held rows count
// only when the database still links the same events numbered `floor` to
// `held.newest` (an event is never changed once stored, and its number never
// given again), and the new rows only when they all come after the held ones
// in list order and the whole stays within kMostHeldRows.
std::optional<SharedRows> Extended(db::Connection& connection, int32_t id_room, const Range& held, int32_t floor,
                                   int32_t newest) {
  const RangeTally found = TallyRoomRange(connection, id_room, floor, held.newest);
  // A room keeping its newest events only drops its oldest with each new
  // one: the held rows below the lowest it still has are gone.
  const int32_t kept_from = found.count == 0 ? INT32_MAX : std::max(floor, found.lowest);
  SharedRows rows;
  RangeTally tally;
  for (const std::shared_ptr<const EventRow>& row : held.rows) {
    // Rows above `held.newest` were stored after the head of the load that
    // read them: the new rows bring them again.
    if (row->id_chat < kept_from || row->id_chat > held.newest) continue;
    rows.push_back(row);
    ++tally.count;
    tally.sum += row->id_chat;
  }
  if (tally.count != found.count || tally.sum != found.sum) return std::nullopt;
  if (newest == held.newest) return rows;
  const int32_t room_left = kMostHeldRows + 1 - static_cast<int32_t>(rows.size());
  std::vector<EventRow> added = ReadRoomEventsAfter(connection, id_room, held.newest, room_left);
  if (static_cast<int32_t>(added.size()) >= room_left) return std::nullopt;
  if (!added.empty() && !rows.empty() && SortsBefore(added.front(), *rows.back())) return std::nullopt;
  rows.reserve(rows.size() + added.size());
  for (EventRow& row : added) rows.push_back(std::make_shared<const EventRow>(std::move(row)));
  return rows;
}

}  // namespace

std::optional<RoomRowsMark> MarkRoomRows(std::string_view connect_string, int32_t id_room) {
  std::shared_ptr<db::ChangeListener> listener = RoomStateListener(connect_string);
  if (!listener) return std::nullopt;
  const std::optional<db::ChangeListener::Mark> mark = listener->MarkOf(id_room);
  if (!mark) return std::nullopt;
  return RoomRowsMark{std::move(listener), *mark};
}

std::optional<HeldEvents> HoldVisibleEvents(const OpenConnection& open, std::string_view connect_string,
                                            const RoomRowsMark& mark, const ListHead& head, const EventFilter& filter) {
  if (!filter.search.empty() || head.visitor == -1) return std::nullopt;
  const int32_t wanted = filter.first_event.value_or(INT32_MIN);
  std::shared_ptr<Database> database = DatabaseOf(connect_string);
  std::shared_ptr<const Range> range;
  std::shared_ptr<const Range> outdated;  // a range of the same listener and epoch to extend
  int32_t floor = wanted;
  {
    automation::MutexLock lock(database->mutex);
    Room& room = database->rooms[filter.id_room];
    if (const Range* held = room.range.get()) {
      const bool same_listener = held->listener.lock() == mark.listener && held->mark.epoch == mark.mark.epoch;
      if (same_listener && held->mark == mark.mark && held->newest == head.newest && held->edits == head.edits &&
          held->floor <= wanted) {
        range = room.range;
      } else {
        floor = std::min(floor, held->lowest_asked.load(std::memory_order_relaxed));
        // A stored event changed in place (its text or time, by hand) leaves
        // the numbers' tally as it was: the range is read again whole.
        if (same_listener && held->floor <= floor && held->edits == head.edits) outdated = room.range;
      }
    }
    if (!range && room.too_long && room.too_long->listener.lock() == mark.listener &&
        room.too_long->mark == mark.mark && wanted <= room.too_long->floor) {
      return std::nullopt;
    }
  }
  if (!range) {
    db::Connection* opened = open();
    if (opened == nullptr) return std::nullopt;
    db::Connection& connection = *opened;
    // The events are read after the head: one stored in between is held,
    // and the range's older `newest` has the next load read it again.
    std::optional<SharedRows> rows;
    // An extended range keeps its floor, and what its loads asked since the
    // range was last read whole: between two changes only some of the
    // room's visitors load, and a floor raised to theirs would have the
    // others read the whole range again at the next.
    int32_t lowest_asked = INT32_MAX;
    if (outdated) rows = Extended(connection, filter.id_room, *outdated, outdated->floor, head.newest);
    if (rows) {
      floor = outdated->floor;
      lowest_asked = outdated->lowest_asked.load(std::memory_order_relaxed);
    } else {
      std::vector<EventRow> read = ReadRoomRange(connection, filter.id_room, floor, kMostHeldRows + 1);
      if (read.size() > static_cast<size_t>(kMostHeldRows) && floor < wanted) {
        floor = wanted;
        read = ReadRoomRange(connection, filter.id_room, floor, kMostHeldRows + 1);
      }
      if (read.size() > static_cast<size_t>(kMostHeldRows)) {
        automation::MutexLock lock(database->mutex);
        database->rooms[filter.id_room].too_long = TooLong{mark.listener, mark.mark, floor};
        return std::nullopt;
      }
      rows.emplace();
      rows->reserve(read.size());
      for (EventRow& row : read) rows->push_back(std::make_shared<const EventRow>(std::move(row)));
    }
    auto fresh = std::make_shared<Range>();
    fresh->listener = mark.listener;
    fresh->mark = mark.mark;
    fresh->newest = head.newest;
    fresh->edits = head.edits;
    fresh->floor = floor;
    fresh->lowest_asked.store(lowest_asked, std::memory_order_relaxed);
    fresh->rows = std::move(*rows);
    fresh->keys.reserve(fresh->rows.size());
    for (const std::shared_ptr<const EventRow>& row : fresh->rows) {
      fresh->keys.push_back({row->id_chat, row->from, row->to});
    }
    automation::MutexLock lock(database->mutex);
    Room& room = database->rooms[filter.id_room];
    range = std::move(fresh);
    room.range = range;
  }
  LowerTo(range->lowest_asked, wanted);
  HeldEvents held;
  held.range_ = range;
  held.shown_.reserve(range->keys.size());
  for (size_t i = 0; i < range->keys.size(); ++i) {
    const Range::Key& key = range->keys[i];
    if (key.id_chat >= wanted && VisibleTo(key.from, key.to, head.visitor)) {
      held.shown_.push_back(static_cast<uint32_t>(i));
    }
  }
  return held;
}

std::optional<std::vector<EventRow>> HeldEvents::Rows(const OpenConnection& open, std::string_view connect_string,
                                                      bool descending, int32_t offset, int32_t limit) const {
  std::vector<EventRow> rows;
  const int32_t total = count();
  if (offset < 0 || offset >= total || limit <= 0) return rows;
  const int32_t taken = std::min(limit, total - offset);
  rows.reserve(static_cast<size_t>(taken));
  for (int32_t i = 0; i < taken; ++i) {
    const int32_t at = descending ? total - 1 - offset - i : offset + i;
    rows.push_back(*range_->rows[shown_[static_cast<size_t>(at)]]);
  }
  if (!JoinUserNamesHeld(open, connect_string, rows)) return std::nullopt;
  return rows;
}

void ForgetRoomRows(std::string_view connect_string) {
  Databases().Take(connect_string);
  ForgetUserNames(connect_string);
}

}  // namespace corvalo::store
