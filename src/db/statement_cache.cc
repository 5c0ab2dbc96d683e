/*
 * Lends prepared statements out by their text and takes them back when the lease ends. The list
 * owns the kept entries in order of use, while the index finds the free or lent one for a text. An
 * entry dropped while lent leaves the index at once but stays in the list, marked retired, until
 * its lease returns it. The index keys are views of the text inside the entries, so an index key
 * goes before its entry does.
 */
#include "db/statement_cache.h"

namespace corvalo::db {

namespace {
thread_local uint64_t statements_prepared = 0;
}  // namespace

void CountPrepare() { ++statements_prepared; }

uint64_t StatementsPreparedOnThisThread() { return statements_prepared; }

// The source is emptied so that its destructor gives nothing back; otherwise one statement would
// be returned twice.
StatementLease::StatementLease(StatementLease&& other) noexcept
    : cache_(other.cache_), statement_(other.statement_), entry_(other.entry_), alone_(std::move(other.alone_)) {
  other.cache_ = nullptr;
  other.statement_ = nullptr;
  other.entry_ = nullptr;
}

StatementLease& StatementLease::operator=(StatementLease&& other) noexcept {
  if (this == &other) return *this;
  // The statement held so far goes back first, before its pointers are overwritten.
  if (cache_ != nullptr) cache_->Give(*this);
  cache_ = other.cache_;
  statement_ = other.statement_;
  entry_ = other.entry_;
  alone_ = std::move(other.alone_);
  other.cache_ = nullptr;
  other.statement_ = nullptr;
  other.entry_ = nullptr;
  return *this;
}

StatementLease::~StatementLease() {
  if (cache_ != nullptr) cache_->Give(*this);
}

StatementCache::StatementCache(Preparer prepare, Forgetter forget_all)
    : prepare_(std::move(prepare)), forget_all_(std::move(forget_all)) {}

StatementCache::~StatementCache() { Abandon(); }

StatementLease StatementCache::Take(const std::string& sql, bool keep) {
  StatementLease lease;
  lease.cache_ = this;
  if (keep) {
    if (auto it = index_.find(sql); it != index_.end()) {
      Entry& entry = *it->second;
      if (!entry.out) {
        // Splicing moves the list node itself, so the iterator in the index and the entry pointers
        // held by leases stay valid.
        entries_.splice(entries_.begin(), entries_, it->second);
        entry.out = true;
        lease.statement_ = entry.statement.get();
        lease.entry_ = &entry;
        return lease;
      }
      keep = false;  // in use: this run gets one of its own
    }
  }
  // Preparing comes before any change to the list or index, so a throw leaves both intact. The
  // lease then holds no statement, and Give returns early for it.
  std::unique_ptr<NativeStatement> statement = prepare_(sql, keep);
  if (!keep) {
    lease.statement_ = statement.get();
    lease.alone_ = std::move(statement);
    return lease;
  }
  entries_.push_front(Entry{sql, std::move(statement), true, false});
  index_.emplace(entries_.front().sql, entries_.begin());
  lease.statement_ = entries_.front().statement.get();
  lease.entry_ = &entries_.front();
  Evict();
  return lease;
}

void StatementCache::Give(StatementLease& lease) noexcept {
  NativeStatement* statement = lease.statement_;
  lease.cache_ = nullptr;
  lease.statement_ = nullptr;
  if (statement == nullptr) return;
  statement->Finish();
  lease.alone_.reset();
  auto* entry = static_cast<Entry*>(lease.entry_);
  lease.entry_ = nullptr;
  if (entry == nullptr) return;
  entry->out = false;
  if (!entry->retired) return;
  // A retired entry is no longer in the index, so it is found by its address in the list.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (&*it == entry) {
      entries_.erase(it);
      break;
    }
  }
}

// Works on the lease's own entry, so a newer entry for the same text is untouched. The lease stays
// usable until it is given back, and a statement prepared for one run has no entry to drop.
void StatementCache::Discard(StatementLease& lease) {
  auto* entry = static_cast<Entry*>(lease.entry_);
  if (entry == nullptr || entry->retired) return;
  index_.erase(entry->sql);
  entry->retired = true;
}

// Walks from the least recently used end and passes over entries that are out. With 65 indexed and
// the oldest one lent, the next oldest free one goes; if all are lent, the cache stays above its
// capacity for now.
void StatementCache::Evict() {
  auto it = entries_.end();
  while (index_.size() > kCapacity && it != entries_.begin()) {
    --it;
    if (it->out || it->retired) continue;
    index_.erase(it->sql);
    it = entries_.erase(it);
  }
}

void StatementCache::DropAll() {
  index_.clear();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->out) {
      it->retired = true;
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
}

void StatementCache::Clear() {
  // With nothing indexed the engine is not asked to forget anything.
  if (index_.empty()) return;
  if (forget_all_) {
    forget_all_();
    for (Entry& entry : entries_) entry.statement->Abandon();
  }
  DropAll();
}

void StatementCache::Abandon() {
  for (Entry& entry : entries_) entry.statement->Abandon();
  DropAll();
}

}  // namespace corvalo::db
