#include "server/http/bounded_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <memory>

namespace corvalo::server {
namespace {

thread_local const BoundedWorker* current_worker = nullptr;

}  // namespace

BoundedWorker::BoundedWorker(size_t threads, size_t queue, int nice)
    : capacity_((threads == 0 ? 1 : threads) + queue), nice_(nice) {
  for (size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) threads_.emplace_back([this] { Loop(); });
}

BoundedWorker::~BoundedWorker() {
  {
    automation::MutexLock lock(mutex_);
    stopping_ = true;
  }
  ready_.NotifyAll();
  for (std::thread& thread : threads_) thread.join();
}

std::optional<BoundedWorker::Place> BoundedWorker::Reserve() {
  automation::MutexLock lock(mutex_);
  if (taken_ >= capacity_) return std::nullopt;
  ++taken_;
  return Place(this);
}

bool BoundedWorker::OnWorkerThread() const { return current_worker == this; }

bool BoundedWorker::OnAnyWorkerThread() { return current_worker != nullptr; }

void BoundedWorker::GiveBack() {
  automation::MutexLock lock(mutex_);
  --taken_;
}

BoundedWorker::Place::~Place() {
  if (worker_ != nullptr) worker_->GiveBack();
}

void BoundedWorker::Place::Run(const std::function<void()>& work) {
  // The job owns the task, so that its state outlives the worker's last touch of it.
  auto task = std::make_shared<std::packaged_task<void()>>(work);
  std::future<void> done = task->get_future();
  {
    automation::MutexLock lock(worker_->mutex_);
    worker_->jobs_.emplace_back([task] { (*task)(); });
  }
  worker_->ready_.NotifyOne();
  done.get();
}

void BoundedWorker::Place::Post(std::function<void()> work) {
  BoundedWorker* worker = worker_;
  worker_ = nullptr;  // the job gives the place back
  {
    automation::MutexLock lock(worker->mutex_);
    worker->jobs_.emplace_back([worker, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // no WouldWait: a worker's thread opens no NoWaitScope.
      }
      worker->GiveBack();
    });
  }
  worker->ready_.NotifyOne();
}

void BoundedWorker::Loop() {
  current_worker = this;
  // Per thread on Linux: the thread's own id is a process id to setpriority,
  // and a new thread starts at its creator's nice value. Failing that, the
  // work runs at the process's priority.
  if (nice_ != 0) {
    const id_t self = static_cast<id_t>(::gettid());
    errno = 0;
    const int inherited = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(inherited + nice_, 19));
  }
  for (;;) {
    std::function<void()> job;
    {
      automation::MutexLock lock(mutex_);
      ready_.Wait(mutex_, [this]() REQUIRES(mutex_) { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace corvalo::server
