// A whole site carried from one database to another, either engine to
// either engine: `corvalo migrate`.
//
// Every table the chat lays out is copied row by row with its numbers and
// dates, and SITE_SECRET with the signing secret when the source has one.
// The tables the triggers keep (ROOM_EVENT, ROOM_EVENT_TALLY, ROOM_VERSION
// and SQLite's SITE_SESSION_VERSION) are not copied: the target's triggers
// build them from the copied events and links, so they agree with the rows
// whatever the source held. The event numbers' high-water mark goes along
// (COUNTERS, and PostgreSQL's CHAT_ID_SEQ), so that the target never hands
// out a number the source already gave.
#ifndef CORVALO_STORE_SITE_SITE_COPY_H_
#define CORVALO_STORE_SITE_SITE_COPY_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/connection.h"

namespace corvalo::store {

struct TableRows {
  std::string table;
  int64_t rows = 0;
};

// The target of a copy already holds rows and the caller did not ask to
// replace them; `held` names the tables that hold any, nothing was written.
class TargetNotEmpty : public std::runtime_error {
 public:
  TargetNotEmpty(std::string message, std::vector<TableRows> held)
      : std::runtime_error(std::move(message)), held_(std::move(held)) {}
  const std::vector<TableRows>& held() const { return held_; }

 private:
  std::vector<TableRows> held_;
};

struct SiteCopy {
  std::vector<TableRows> copied;   // each copied table of the source, in copy order
  std::vector<TableRows> rebuilt;  // what the target's triggers made of them
  int32_t next_event = 1;          // the number the target's next event gets
};

// The tables a copy carries, in the order it writes them (rooms and users
// before what names them).
std::vector<std::string> CopiedTables();

// Copies the site of `from` into `to`. The target gets the chat's tables
// first where they are missing (store::CreateSchema, its own transaction);
// then one transaction on the target writes everything or nothing, while
// the source is read under its write lock (SQLite: BEGIN IMMEDIATE;
// PostgreSQL: the copied tables locked against writers), so the copy is one
// moment of the source, and the source is never written.
//
// A target that holds any row in a copied table is refused with
// TargetNotEmpty unless `replace`, which empties those tables first. Fails
// with SchemaError when a table of the source has other columns than the
// target's (a source of an older version: `corvalo init-db` on it first),
// with std::runtime_error when a count read back differs from the source's
// or when another session holds the target's tables for 5 s (PostgreSQL: a
// host still serving, or `from` itself under another connection string),
// and with DbError for database failures; the target is then left as it
// was, its new empty tables aside. Tables of the source that the chat does
// not lay out are not read.
SiteCopy CopySite(db::Connection& from, db::Connection& to, bool replace);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SITE_SITE_COPY_H_
