// ListPage: the page of a room's events the message list shows one visitor,
// and the one place that decides how it is read.
//
// A load takes the room's Mark first, then the list's head (held with the
// room's state while the room may be held, else one statement), then its
// rows from the first of:
//   held      the room's events held for all its visitors (held_room_rows.h),
//             counted and paged in memory, only the rows shown copied;
//   paged     the page's rows from the database, with one row more than a
//             page on page 1 to tell whether it is the only one, and the
//             count only where the page links need it;
//   streamed  without paging, the rows read one at a time as they are shown,
//             at most the newest `row_cap`.
// A visitor not present in the room reads no rows. A held load whose head,
// rows and names are all held opens no connection.
#ifndef CORVALO_STORE_CHAT_LIST_PAGE_H_
#define CORVALO_STORE_CHAT_LIST_PAGE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "store/chat/held_room_states.h"
#include "store/chat/room_events.h"

namespace corvalo::store {

// What the list asks for.
struct ListQuery {
  int32_t id_room = 0;
  std::string search;  // "" for none
  bool descending = true;
  // The lowest event number the browser asks from; the floor fixed at entry
  // still holds. nullopt: the whole history the visitor may see.
  std::optional<int32_t> from_index;
  int32_t per_page = 0;  // 0: no paging
  int32_t page = 1;      // with paging, 1 or more
  int32_t row_cap = 0;   // without paging, the most rows shown (the newest); 0 for no cap
};

// One load's page. The connection it was read on (if any) must stay open
// while its rows are taken.
class ListPage {
 public:
  ListPage(ListPage&&) noexcept;
  ListPage& operator=(ListPage&&) noexcept;
  ~ListPage();

  const ListHead& head() const { return head_; }
  // The page shown (a page past the end shows the last one) and how many
  // there are; both 0 without paging.
  int32_t page() const { return page_; }
  int32_t pages() const { return pages_; }
  // Whether there is no row to show.
  bool empty() const { return !pending_; }

  // The next row in list order into `row`; false after the last.
  bool Next(EventRow& row);

 private:
  friend std::optional<ListPage> ReadListPage(const OpenConnection&, std::string_view, std::string_view, ListQuery);
  ListPage();
  bool Take(EventRow& row);

  ListHead head_;
  int32_t page_ = 0;
  int32_t pages_ = 0;
  std::vector<EventRow> rows_;  // held or paged
  size_t next_ = 0;
  std::unique_ptr<VisibleEvents> stream_;  // streamed
  std::optional<EventRow> pending_;        // the next row, read ahead
};

// The page of `query` for the visitor `user_name` in the database
// `connect_string` (the key of what is held of it), read where it must be
// on the connection `open` gives, which is asked for at most once; nullopt
// when it gives none. DbError on a failure of a read.
std::optional<ListPage> ReadListPage(const OpenConnection& open, std::string_view connect_string,
                                     std::string_view user_name, ListQuery query);

// The same, read on `connection`.
ListPage ReadListPage(db::Connection& connection, std::string_view connect_string, std::string_view user_name,
                      ListQuery query);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_CHAT_LIST_PAGE_H_
