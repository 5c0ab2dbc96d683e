/*
 * Runs work on a fixed set of threads while the caller waits, and limits how many callers there
 * are at once. Reserve hands out a Place or nothing, Run queues the job and blocks until it is
 * done, and destroying the Place frees it. One mutex guards the queue, the count and the stop
 * flag.
 */
#include "server/bounded_worker.h"

#include <future>
#include <memory>

namespace corvalo::server {

// Running and waiting callers both count: 2 threads and a queue of 8 admit 10.
BoundedWorker::BoundedWorker(size_t threads, size_t queue) : capacity_((threads == 0 ? 1 : threads) + queue) {
  for (size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) threads_.emplace_back([this] { Loop(); });
}

BoundedWorker::~BoundedWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::optional<BoundedWorker::Place> BoundedWorker::Reserve() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (taken_ >= capacity_) return std::nullopt;
  ++taken_;
  return Place(this);
}

BoundedWorker::Place::~Place() {
  if (worker_ == nullptr) return;
  std::lock_guard<std::mutex> lock(worker_->mutex_);
  --worker_->taken_;
}

void BoundedWorker::Place::Run(const std::function<void()>& work) {
  // The job owns the task, so that its state outlives the worker's last touch of it.
  auto task = std::make_shared<std::packaged_task<void()>>(work);
  std::future<void> done = task->get_future();
  {
    std::lock_guard<std::mutex> lock(worker_->mutex_);
    worker_->jobs_.emplace_back([task] { (*task)(); });
  }
  worker_->ready_.notify_one();
  // Also rethrows in the caller whatever the work threw.
  done.get();
}

void BoundedWorker::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // A stopping thread leaves only once the queue is empty, so queued jobs still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace corvalo::server
