// ProcessRegistry<T>: what the process holds per connection string (a pool, a
// change listener, a cache's rooms), one object per string for as long as it
// is not taken out. Keep one as a function's static, so that it exists before
// its first use from any thread:
//
//   ProcessRegistry<Database>& Databases() {
//     static ProcessRegistry<Database> databases;
//     return databases;
//   }
//
// Safe to use from several threads. The objects are shared: one taken out
// lives on with those who still hold it, and is destroyed outside the
// registry's lock by its last holder.
#ifndef CORVALO_DB_PROCESS_REGISTRY_H_
#define CORVALO_DB_PROCESS_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/mutex.h"

namespace corvalo::db {

template <typename T>
class ProcessRegistry {
 public:
  // The object of `key`, or null.
  std::shared_ptr<T> Find(std::string_view key) const EXCLUDES(mutex_) {
    automation::MutexLock lock(mutex_);
    auto found = objects_.find(key);
    return found == objects_.end() ? nullptr : found->second;
  }

  // The object of `key`, made by `make()` (a std::shared_ptr<T>) when there
  // is none. `make` runs under the registry's lock, so two threads never
  // make one key's object twice; what it throws reaches the caller, and
  // nothing is kept.
  template <typename Make>
  std::shared_ptr<T> FindOrMake(std::string_view key, Make&& make) EXCLUDES(mutex_) {
    automation::MutexLock lock(mutex_);
    if (auto found = objects_.find(key); found != objects_.end()) return found->second;
    std::shared_ptr<T> made = std::forward<Make>(make)();
    objects_.emplace(std::string(key), made);
    return made;
  }

  // The object of `key`, default-made when there is none.
  std::shared_ptr<T> FindOrMake(std::string_view key) EXCLUDES(mutex_) {
    return FindOrMake(key, [] { return std::make_shared<T>(); });
  }

  // Takes the object of `key` out and gives it to the caller (null when
  // there was none), so that it is destroyed outside the lock.
  std::shared_ptr<T> Take(std::string_view key) EXCLUDES(mutex_) {
    automation::MutexLock lock(mutex_);
    auto found = objects_.find(key);
    if (found == objects_.end()) return nullptr;
    std::shared_ptr<T> taken = std::move(found->second);
    objects_.erase(found);
    return taken;
  }

  // Every object held now, in the order of their keys.
  std::vector<std::shared_ptr<T>> All() const EXCLUDES(mutex_) {
    automation::MutexLock lock(mutex_);
    std::vector<std::shared_ptr<T>> all;
    all.reserve(objects_.size());
    for (const auto& [key, object] : objects_) all.push_back(object);
    return all;
  }

 private:
  mutable automation::Mutex mutex_;
  std::map<std::string, std::shared_ptr<T>, std::less<>> objects_ GUARDED_BY(mutex_);
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_PROCESS_REGISTRY_H_
