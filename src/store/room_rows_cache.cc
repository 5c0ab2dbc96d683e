#include "store/room_rows_cache.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/room_state_cache.h"

namespace corvalo::store {

// A room's events from `floor` on, as read after `mark` with `newest` the
// room's largest number.
struct HeldEvents::Range {
  std::weak_ptr<db::ChangeListener> listener;  // a listener started anew counts its Marks afresh
  db::ChangeListener::Mark mark;
  int32_t newest = 0;
  int32_t floor = 0;
  std::vector<EventRow> rows;  // ascending list order, without names
  // The lowest floor a load asked of this range: where the next range of
  // the room starts, so that it rises once the oldest visitor has gone.
  mutable std::atomic<int32_t> lowest_asked{INT32_MAX};
};

namespace {

using Range = HeldEvents::Range;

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
  std::mutex mutex;
  std::unordered_map<int32_t, Room> rooms;
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, std::shared_ptr<Database>, std::less<>>& Registry() {
  static std::map<std::string, std::shared_ptr<Database>, std::less<>> databases;
  return databases;
}

std::shared_ptr<Database> DatabaseOf(std::string_view connect_string) {
  std::lock_guard lock(RegistryMutex());
  auto& databases = Registry();
  if (auto found = databases.find(connect_string); found != databases.end()) return found->second;
  auto database = std::make_shared<Database>();
  databases.emplace(std::string(connect_string), database);
  return database;
}

// Lowers `value` to `floor` when that is lower.
void LowerTo(std::atomic<int32_t>& value, int32_t floor) {
  for (int32_t seen = value.load(std::memory_order_relaxed);
       floor < seen && !value.compare_exchange_weak(seen, floor, std::memory_order_relaxed);) {
  }
}

}  // namespace

std::optional<RoomRowsMark> MarkRoomRows(std::string_view connect_string, int32_t id_room) {
  std::shared_ptr<db::ChangeListener> listener = RoomStateListener(connect_string);
  if (!listener) return std::nullopt;
  const std::optional<db::ChangeListener::Mark> mark = listener->MarkOf(id_room);
  if (!mark) return std::nullopt;
  return RoomRowsMark{std::move(listener), *mark};
}

std::optional<HeldEvents> HoldVisibleEvents(db::Connection& connection, std::string_view connect_string,
                                            const RoomRowsMark& mark, const ListHead& head, const EventFilter& filter) {
  if (!filter.search.empty() || head.visitor == -1) return std::nullopt;
  const int32_t wanted = filter.first_event.value_or(INT32_MIN);
  std::shared_ptr<Database> database = DatabaseOf(connect_string);
  std::shared_ptr<const Range> range;
  int32_t floor = wanted;
  {
    std::lock_guard lock(database->mutex);
    Room& room = database->rooms[filter.id_room];
    if (const Range* held = room.range.get()) {
      if (held->listener.lock() == mark.listener && held->mark == mark.mark && held->newest == head.newest &&
          held->floor <= wanted) {
        range = room.range;
      } else {
        floor = std::min(floor, held->lowest_asked.load(std::memory_order_relaxed));
      }
    }
    if (!range && room.too_long && room.too_long->listener.lock() == mark.listener &&
        room.too_long->mark == mark.mark && wanted <= room.too_long->floor) {
      return std::nullopt;
    }
  }
  if (!range) {
    // The events are read after the head: one stored in between is held,
    // and the range's older `newest` has the next load read it again.
    std::vector<EventRow> rows = ReadRoomRange(connection, filter.id_room, floor, kMostHeldRows + 1);
    if (rows.size() > static_cast<size_t>(kMostHeldRows) && floor < wanted) {
      floor = wanted;
      rows = ReadRoomRange(connection, filter.id_room, floor, kMostHeldRows + 1);
    }
    std::lock_guard lock(database->mutex);
    Room& room = database->rooms[filter.id_room];
    if (rows.size() > static_cast<size_t>(kMostHeldRows)) {
      room.too_long = TooLong{mark.listener, mark.mark, floor};
      return std::nullopt;
    }
    auto fresh = std::make_shared<Range>();
    fresh->listener = mark.listener;
    fresh->mark = mark.mark;
    fresh->newest = head.newest;
    fresh->floor = floor;
    fresh->rows = std::move(rows);
    range = std::move(fresh);
    room.range = range;
  }
  LowerTo(range->lowest_asked, wanted);
  HeldEvents held;
  held.range_ = range;
  for (size_t i = 0; i < range->rows.size(); ++i) {
    const EventRow& row = range->rows[i];
    if (row.id_chat >= wanted && VisibleTo(row, head.visitor)) held.shown_.push_back(static_cast<uint32_t>(i));
  }
  return held;
}

std::vector<EventRow> HeldEvents::Rows(db::Connection& connection, bool descending, int32_t offset,
                                       int32_t limit) const {
  std::vector<EventRow> rows;
  const int32_t total = count();
  if (offset < 0 || offset >= total || limit <= 0) return rows;
  const int32_t taken = std::min(limit, total - offset);
  rows.reserve(static_cast<size_t>(taken));
  for (int32_t i = 0; i < taken; ++i) {
    const int32_t at = descending ? total - 1 - offset - i : offset + i;
    rows.push_back(range_->rows[shown_[static_cast<size_t>(at)]]);
  }
  JoinUserNames(connection, rows);
  return rows;
}

void ForgetRoomRows(std::string_view connect_string) {
  std::lock_guard lock(RegistryMutex());
  auto& databases = Registry();
  if (auto found = databases.find(connect_string); found != databases.end()) databases.erase(found);
}

}  // namespace corvalo::store
