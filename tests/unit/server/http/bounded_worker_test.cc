// Guards the bounded worker of the password hash: work runs on its own
// threads, a full set of places is refused at once, a place given back is
// free again, what the work throws reaches its caller, and posted work runs
// without its caller waiting.
#include "server/http/bounded_worker.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <future>
#include <stdexcept>

namespace corvalo::server {
namespace {

TEST(BoundedWorkerTest, RunsOnItsOwnThreadAndPassesFailuresBack) {
  BoundedWorker worker(1, 0);
  std::optional<BoundedWorker::Place> place = worker.Reserve();
  ASSERT_TRUE(place);
  std::thread::id ran_on;
  place->Run([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  place.reset();
  std::optional<BoundedWorker::Place> again = worker.Reserve();
  ASSERT_TRUE(again) << "a place given back is free again";
  EXPECT_THROW(again->Run([] { throw std::runtime_error("hash failed"); }), std::runtime_error);
}

TEST(BoundedWorkerTest, WhenEveryPlaceIsTakenTheNextIsRefusedAtOnce) {
  BoundedWorker worker(2, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Two places busy on the threads, one waiting in the queue.
  std::vector<std::future<void>> callers;
  std::vector<std::optional<BoundedWorker::Place>> places;
  for (int i = 0; i < 3; ++i) {
    places.push_back(worker.Reserve());
    ASSERT_TRUE(places.back()) << i;
  }
  for (auto& place : places) {
    callers.push_back(
        std::async(std::launch::async, [&place, released] { place->Run([released] { released.wait(); }); }));
  }
  EXPECT_FALSE(worker.Reserve()) << "threads and queue are full";
  release.set_value();
  for (auto& caller : callers) caller.get();
  places.clear();
  EXPECT_TRUE(worker.Reserve());
}

// Post hands the work over and returns while it still waits; the place goes
// with the work, and the threads run at the nice value asked for.
TEST(BoundedWorkerTest, PostedWorkKeepsItsPlaceUntilItHasRunAtItsOwnPriority) {
  const int base = ::getpriority(PRIO_PROCESS, 0);
  BoundedWorker worker(1, 0, 5);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::pair<bool, int>> seen;
  std::optional<BoundedWorker::Place> place = worker.Reserve();
  ASSERT_TRUE(place);
  place->Post([&, released] {
    seen.set_value({worker.OnWorkerThread(), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))});
    released.wait();
  });
  place.reset();  // a posted place is the work's, not the caller's
  EXPECT_FALSE(worker.OnWorkerThread());
  const auto [on_worker, nice] = seen.get_future().get();
  EXPECT_TRUE(on_worker);
  EXPECT_EQ(nice, std::min(base + 5, 19));
  EXPECT_FALSE(worker.Reserve()) << "the running work holds the only place";
  release.set_value();
  bool free_again = false;
  for (int i = 0; i < 500 && !free_again; ++i) {
    free_again = worker.Reserve().has_value();
    if (!free_again) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(free_again);
}

}  // namespace
}  // namespace corvalo::server
