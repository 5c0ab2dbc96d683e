// A few threads of their own for slow work that must not take the page
// threads with it (the admin password hash), behind a queue with a bound.
//
// A caller first reserves a place; when every thread is busy and the queue
// is full the reservation fails at once, and the caller answers "busy"
// rather than waiting. With a place, Run hands the work to a worker thread
// and waits for it; Post hands it over and returns at once, so the caller's
// thread is free while the work waits and runs. At most threads + queue
// pieces of work are taken at a time, however many ask.
//
// The threads may run at a lower priority (a higher nice value), so that
// work that takes a CPU for long (hashing) yields it to the pages.
//
// A request handler on a page thread moves itself onto a worker by throwing
// MoveToWorker with a reserved place: the HTTP server (http_server.h) runs
// the handler again, from the start, on a worker thread, and the page thread
// takes the next request at once. The handler must have changed nothing
// before it throws, and on the worker it must not throw it again
// (OnWorkerThread tells it where it runs).
#ifndef CORVALO_SERVER_HTTP_BOUNDED_WORKER_H_
#define CORVALO_SERVER_HTTP_BOUNDED_WORKER_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "automation/mutex.h"

namespace corvalo::server {

class BoundedWorker {
 public:
  // Starts `threads` threads (at least one) `nice` steps below the process's
  // own priority (0: the same; as nice(1) has it, up to 19), so a service
  // started niced keeps its workers below its own threads; `queue` places
  // wait beyond them.
  BoundedWorker(size_t threads, size_t queue, int nice = 0);
  // Lets the work under way and queued finish, then stops the threads.
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // A reserved place; given back when it goes unused, or when its work ends.
  class Place {
   public:
    Place(Place&& other) noexcept : worker_(other.worker_) { other.worker_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place();

    // Runs `work` on a worker thread and returns once it has run; what it
    // throws is thrown here. Once per place.
    void Run(const std::function<void()>& work);

    // Queues `work` for a worker thread and returns at once; the place goes
    // with it and is given back when it has run. `work` must not throw
    // (what it throws is dropped). Once per place.
    void Post(std::function<void()> work);

   private:
    friend class BoundedWorker;
    explicit Place(BoundedWorker* worker) : worker_(worker) {}
    BoundedWorker* worker_;
  };

  // A place, or nullopt at once when threads + queue places are taken.
  std::optional<Place> Reserve();

  // Whether the calling thread is one of this worker's.
  bool OnWorkerThread() const;
  // Whether the calling thread is any BoundedWorker's.
  static bool OnAnyWorkerThread();

 private:
  void Loop();
  void GiveBack();

  const size_t capacity_;
  const int nice_;
  automation::Mutex mutex_;
  automation::CondVar ready_;
  size_t taken_ GUARDED_BY(mutex_) = 0;  // places reserved and not yet given back
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

// Thrown by a handler on a page thread to run again on a worker's thread
// (see above). Like db::WouldWait it is no std::exception, so the code that
// turns failures into answers lets it pass.
struct MoveToWorker {
  std::shared_ptr<BoundedWorker::Place> place;
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_BOUNDED_WORKER_H_
