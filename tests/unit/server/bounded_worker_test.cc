// Guards the bounded worker of the password hash: work runs on its own
// threads, a full set of places is refused at once, a place given back is
// free again, and what the work throws reaches its caller.
#include "server/bounded_worker.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace corvalo::server
