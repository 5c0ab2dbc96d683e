// SiteWrite: the write transaction of the site's own tables.
//
// A change of the sessions locks SITE_SESSION and SITE_NAME_HOLDER, a change
// of the limits SITE_ATTEMPT and SITE_LOCKOUT, the use of a sign-in link
// SITE_HANDOFF_USE, each always in that order and
// never the chat's tables (it may read them), so no site change waits on a
// chat change or another site change in a cycle. On SQLite it is BEGIN
// IMMEDIATE, on PostgreSQL the two tables in SHARE ROW EXCLUSIVE mode
// (db::WriteTransaction): what a change reads and what it writes see no
// other writer in between.
#ifndef CORVALO_STORE_SITE_SITE_WRITE_H_
#define CORVALO_STORE_SITE_SITE_WRITE_H_

#include <array>
#include <span>
#include <string_view>

#include "db/change_listener.h"
#include "db/connection.h"
#include "db/db_error.h"

namespace corvalo::store {

enum class SiteTables { kSessions, kLimits, kHandoffs };

class SiteWrite {
 public:
  // Begins the transaction and takes the locks; DbError when it cannot.
  SiteWrite(db::Connection& connection, SiteTables tables)
      : tables_(tables), transaction_(connection, TablesOf(tables)) {}
  SiteWrite(const SiteWrite&) = delete;
  SiteWrite& operator=(const SiteWrite&) = delete;

  // Makes the changes durable; leaving the scope without it rolls them back.
  // A change of the sessions ends at once what this process holds of them
  // (a logout here is not waited for until its notification comes back).
  void Commit() {
    transaction_.Commit();
    if (tables_ == SiteTables::kSessions) db::ChangeListener::NoteChange(db::ChangeListener::kSessions);
  }

 private:
  static constexpr std::array<std::string_view, 2> kSessionTables = {"SITE_SESSION", "SITE_NAME_HOLDER"};
  static constexpr std::array<std::string_view, 2> kLimitTables = {"SITE_ATTEMPT", "SITE_LOCKOUT"};
  static constexpr std::array<std::string_view, 1> kHandoffTables = {"SITE_HANDOFF_USE"};

  static std::span<const std::string_view> TablesOf(SiteTables tables) {
    switch (tables) {
      case SiteTables::kSessions:
        return kSessionTables;
      case SiteTables::kLimits:
        return kLimitTables;
      case SiteTables::kHandoffs:
        break;
    }
    return kHandoffTables;
  }

  const SiteTables tables_;
  db::WriteTransaction transaction_;
};

// How many times a site change is tried when the engine gives up on it.
inline constexpr int kSiteWriteAttempts = 3;

// Runs `change(write)` in a new SiteWrite on `tables`; `change` commits when
// it should. A deadlock or a serialization failure rolls back and runs it
// again from the start, up to kSiteWriteAttempts in all; other failures pass
// through at once.
template <class Change>
auto RunSiteWrite(db::Connection& connection, SiteTables tables, Change&& change)
    -> decltype(change(std::declval<SiteWrite&>())) {
  for (int attempt = 1;; ++attempt) {
    try {
      SiteWrite write(connection, tables);
      return change(write);
    } catch (const db::DbError& error) {
      if (!error.retryable() || attempt == kSiteWriteAttempts) throw;
    }
  }
}

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_SITE_WRITE_H_
