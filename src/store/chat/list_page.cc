#include "store/chat/list_page.h"

#include <algorithm>
#include <utility>

#include "store/chat/held_room_rows.h"
#include "store/chat/held_room_states.h"

namespace corvalo::store {
namespace {

int32_t PagesOf(int32_t count, int32_t per_page) { return (count + per_page - 1) / per_page; }

// A page past the end shows the last page.
int32_t ClampPage(int32_t page, int32_t pages) { return page > pages ? std::max(pages, int32_t{1}) : page; }

std::optional<std::vector<EventRow>> HeldRows(const OpenConnection& open, std::string_view connect_string,
                                              const HeldEvents& held, const ListQuery& query, int32_t& page,
                                              int32_t& pages) {
  const int32_t count = held.count();
  if (query.per_page > 0) {
    pages = PagesOf(count, query.per_page);
    page = ClampPage(page, pages);
    return held.Rows(open, connect_string, query.descending, (page - 1) * query.per_page, query.per_page);
  }
  if (query.row_cap > 0 && count > query.row_cap) {
    // The newest row_cap events, still in list order.
    return held.Rows(open, connect_string, query.descending, query.descending ? 0 : count - query.row_cap,
                     query.row_cap);
  }
  return held.Rows(open, connect_string, query.descending, 0, count);
}

std::vector<EventRow> PagedRows(db::Connection& connection, const EventFilter& filter, const ListQuery& query,
                                int32_t& page, int32_t& pages) {
  const int32_t per_page = query.per_page;
  std::optional<int32_t> count;
  if (page > 1) {
    // A page past the end shows the last page, so the count comes first.
    count = CountVisibleEvents(connection, filter);
    pages = PagesOf(*count, per_page);
    page = ClampPage(page, pages);
  }
  std::vector<EventRow> rows;
  if (!count || *count > 0) {
    // One row more than a page tells whether page 1 is the only one.
    const int32_t wanted = per_page + (count ? 0 : 1);
    VisibleEvents read(connection, filter, query.descending,
                       VisibleEvents::Window{wanted, (page - 1) * per_page, std::nullopt});
    for (EventRow row; static_cast<int32_t>(rows.size()) < wanted && read.Next(row);) rows.push_back(std::move(row));
  }
  if (!count) {
    if (static_cast<int32_t>(rows.size()) <= per_page) {
      count = static_cast<int32_t>(rows.size());
    } else {
      rows.pop_back();
      count = CountVisibleEvents(connection, filter);
    }
    pages = PagesOf(*count, per_page);
  }
  if (*count == 0) rows.clear();
  return rows;
}

}  // namespace

ListPage::ListPage() = default;
ListPage::ListPage(ListPage&&) noexcept = default;
ListPage& ListPage::operator=(ListPage&&) noexcept = default;
ListPage::~ListPage() = default;

bool ListPage::Take(EventRow& row) {
  if (stream_) return stream_->Next(row);
  if (next_ == rows_.size()) return false;
  row = std::move(rows_[next_++]);
  return true;
}

bool ListPage::Next(EventRow& row) {
  if (!pending_) return false;
  row = std::move(*pending_);
  pending_.reset();
  EventRow ahead;
  if (Take(ahead)) pending_ = std::move(ahead);
  return true;
}

std::optional<ListPage> ReadListPage(const OpenConnection& open, std::string_view connect_string,
                                     std::string_view user_name, ListQuery query) {
  // Asked for once, when something must be read.
  db::Connection* connection = nullptr;
  bool asked = false;
  const OpenConnection once = [&]() {
    if (!asked) connection = open();
    asked = true;
    return connection;
  };
  ListPage out;
  // The room's Mark comes before anything is read, so that rows held from
  // before a change are not taken for the room's rows after it.
  const std::optional<RoomRowsMark> mark = MarkRoomRows(connect_string, query.id_room);
  // Read before the rows: a message stored in between makes the
  // synchronisation frame reload the list once more rather than miss it.
  // While the room's rows may be held, so is its head, with the state the
  // heartbeat reads.
  if (mark) {
    std::optional<ListHead> head = ReadListHeadHeld(once, connect_string, query.id_room, user_name);
    if (!head) return std::nullopt;
    out.head_ = *head;
  } else {
    if (once() == nullptr) return std::nullopt;
    out.head_ = ReadListHead(*connection, query.id_room, user_name);
  }
  if (query.per_page > 0) out.page_ = query.page;
  // Only a visitor present in the room reads it.
  if (!out.head_.present) return out;

  EventFilter filter;
  filter.id_room = query.id_room;
  filter.visitor = out.head_.visitor;
  filter.search = query.search;
  // The server fixed at entry how far back the visitor may read; the
  // browser's index can only narrow it.
  if (query.from_index) filter.first_event = std::max(*query.from_index, out.head_.floor);

  std::optional<HeldEvents> held;
  if (mark) held = HoldVisibleEvents(once, connect_string, *mark, out.head_, filter);
  if (held) {
    std::optional<std::vector<EventRow>> rows = HeldRows(once, connect_string, *held, query, out.page_, out.pages_);
    if (!rows) return std::nullopt;
    out.rows_ = std::move(*rows);
  } else if (once() == nullptr) {
    return std::nullopt;
  } else if (query.per_page > 0) {
    out.rows_ = PagedRows(*connection, filter, query, out.page_, out.pages_);
  } else {
    const std::optional<int32_t> cap = query.row_cap > 0 ? std::optional<int32_t>(query.row_cap) : std::nullopt;
    out.stream_ = std::make_unique<VisibleEvents>(*connection, filter, query.descending,
                                                  VisibleEvents::Window{std::nullopt, 0, cap});
  }
  EventRow first;
  if (out.Take(first)) out.pending_ = std::move(first);
  return out;
}

ListPage ReadListPage(db::Connection& connection, std::string_view connect_string, std::string_view user_name,
                      ListQuery query) {
  return *ReadListPage([&connection] { return &connection; }, connect_string, user_name, std::move(query));
}

}  // namespace corvalo::store
