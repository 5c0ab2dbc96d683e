// StatementCache: the prepared statements of one pooled session, kept for
// the next run of the same text.
//
// Keyed by the statement's text as the engine runs it (after the dialect's
// rewrite), most recently used first, at most kCapacity kept: beyond that the
// least recently used free one is dropped. Take hands a statement out for one
// run; while out it is nobody else's, so the same text taken again meanwhile
// (a loop over one query running it again) gets a statement prepared for it
// alone. Give takes it back, finished.
//
// Clear drops every kept statement, for a schema change: those out at that
// moment are dropped when given back. Not thread-safe: the session's borrower
// owns it.
#ifndef CORVALO_DB_STATEMENT_CACHE_H_
#define CORVALO_DB_STATEMENT_CACHE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/native_statement.h"

namespace corvalo::db {

class StatementCache;

// A statement taken from the cache for one run.
class StatementLease {
 public:
  StatementLease() = default;
  StatementLease(StatementLease&& other) noexcept;
  StatementLease& operator=(StatementLease&& other) noexcept;
  ~StatementLease();  // gives the statement back

  NativeStatement& statement() { return *statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  friend class StatementCache;
  StatementCache* cache_ = nullptr;
  NativeStatement* statement_ = nullptr;
  void* entry_ = nullptr;                   // the cache's entry, when kept
  std::unique_ptr<NativeStatement> alone_;  // not kept: dropped when given back
};

class StatementCache {
 public:
  static constexpr size_t kCapacity = 64;

  // Makes a statement of `sql`; `kept` says whether it will be cached.
  using Preparer = std::function<std::unique_ptr<NativeStatement>(const std::string& sql, bool kept)>;
  // Runs before the kept statements are dropped (PostgreSQL forgets them all
  // at once); may be empty.
  using Forgetter = std::function<void()>;

  StatementCache(Preparer prepare, Forgetter forget_all);
  ~StatementCache();  // drops every statement without asking the engine to forget it
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The kept statement of `sql` when there is a free one; else one prepared
  // now, kept once given back when `keep`. Failures of the preparation
  // (EngineFailure) leave the cache as it was.
  StatementLease Take(const std::string& sql, bool keep);

  // Drops the statement of `sql` instead of keeping it once given back (it
  // failed as stale). Harmless when none is out.
  void Discard(StatementLease& lease);

  void Clear();

  // The session is gone or about to go: statements are dropped without a
  // word to the server.
  void Abandon();

  size_t size() const { return index_.size(); }

 private:
  friend class StatementLease;
  struct Entry {
    std::string sql;
    std::unique_ptr<NativeStatement> statement;
    bool out = false;      // taken and not yet given back
    bool retired = false;  // dropped from the index while out
  };
  void Give(StatementLease& lease) noexcept;
  void Evict();
  // Empties the index; a statement still out is dropped when given back.
  void DropAll();

  Preparer prepare_;
  Forgetter forget_all_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_STATEMENT_CACHE_H_
