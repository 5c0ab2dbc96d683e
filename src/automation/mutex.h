// Mutex, MutexLock and CondVar: std::mutex, std::lock_guard and
// std::condition_variable under the thread-safety annotations
// (automation/thread_annotations.h), so that the Clang build checks that
// every member marked GUARDED_BY is only touched with its mutex held.
//
// A predicate given to CondVar runs with the mutex held: mark the lambda
// REQUIRES(mutex) when it reads guarded members.
#ifndef CORVALO_AUTOMATION_MUTEX_H_
#define CORVALO_AUTOMATION_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "automation/thread_annotations.h"

namespace corvalo::automation {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// Waits on a Mutex the caller holds; it is held again when a wait returns.
class CondVar {
 public:
  template <typename Predicate>
  void Wait(Mutex& mutex, Predicate done) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    ready_.wait(lock, std::move(done));
    lock.release();
  }

  // Whether `done` held when the wait ended (false: timed out).
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(Mutex& mutex, std::chrono::duration<Rep, Period> timeout, Predicate done) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool met = ready_.wait_for(lock, timeout, std::move(done));
    lock.release();
    return met;
  }

  void NotifyOne() { ready_.notify_one(); }
  void NotifyAll() { ready_.notify_all(); }

 private:
  std::condition_variable ready_;
};

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_MUTEX_H_
