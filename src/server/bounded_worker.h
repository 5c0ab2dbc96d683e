// A few threads of their own for slow work that must not take the page
// threads with it (the admin password hash), behind a queue with a bound.
//
// A caller first reserves a place; when every thread is busy and the queue
// is full the reservation fails at once, and the caller answers "busy"
// rather than waiting. With a place, Run hands the work to a worker thread
// and waits for it: at most threads + queue callers wait at a time, however
// many ask, so the page threads stay free for everyone else.
#ifndef CORVALO_SERVER_BOUNDED_WORKER_H_
#define CORVALO_SERVER_BOUNDED_WORKER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvalo::server {

class BoundedWorker {
 public:
  // Starts `threads` threads (at least one); `queue` places wait beyond them.
  BoundedWorker(size_t threads, size_t queue);
  // Lets the work under way finish, then stops the threads.
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // A reserved place; given back when it goes, used or not.
  class Place {
   public:
    Place(Place&& other) noexcept : worker_(other.worker_) { other.worker_ = nullptr; }
    Place& operator=(Place&&) = delete;
    ~Place();

    // Runs `work` on a worker thread and returns once it has run; what it
    // throws is thrown here. Once per place.
    void Run(const std::function<void()>& work);

   private:
    friend class BoundedWorker;
    explicit Place(BoundedWorker* worker) : worker_(worker) {}
    BoundedWorker* worker_;
  };

  // A place, or nullopt at once when threads + queue places are taken.
  std::optional<Place> Reserve();

 private:
  void Loop();

  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  size_t taken_ = 0;  // places reserved and not yet given back
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_BOUNDED_WORKER_H_
