// Guards what the pools, the change listeners and the held caches rely on in
// their registry: threads asking for one string at once share one object,
// made once; a failed make keeps nothing; an object taken out is destroyed
// outside the registry's lock, so its destructor may use the registry.
#include "db/process_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvalo::db {
namespace {

struct Made {
  int number = 0;
};

TEST(ProcessRegistryTest, ThreadsAskingAtOnceShareOneObjectMadeOnce) {
  ProcessRegistry<Made> registry;
  std::atomic<int> makes{0};
  std::atomic<bool> go{false};
  std::vector<std::shared_ptr<Made>> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = registry.FindOrMake("sqlite3://db=a.db", [&] {
        auto made = std::make_shared<Made>();
        made->number = ++makes;
        return made;
      });
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(makes, 1);
  for (const auto& object : seen) EXPECT_EQ(object, seen.front());
  EXPECT_NE(registry.FindOrMake("sqlite3://db=b.db"), seen.front()) << "another string, another object";
  EXPECT_EQ(registry.All().size(), 2u);
}

TEST(ProcessRegistryTest, AFailedMakeKeepsNothing) {
  ProcessRegistry<Made> registry;
  EXPECT_THROW(registry.FindOrMake("x://", []() -> std::shared_ptr<Made> { throw std::runtime_error("no engine"); }),
               std::runtime_error);
  EXPECT_EQ(registry.Find("x://"), nullptr);
  EXPECT_NE(registry.FindOrMake("x://"), nullptr);
}

// Uses the registry it was taken from when it goes, as a listener's stop
// or a cache's rooms may.
struct AsksAtTheEnd {
  ProcessRegistry<AsksAtTheEnd>* registry = nullptr;
  ~AsksAtTheEnd() {
    if (registry != nullptr) registry->Find("other");
  }
};

TEST(ProcessRegistryTest, ATakenObjectGoesOutsideTheLock) {
  ProcessRegistry<AsksAtTheEnd> registry;
  registry.FindOrMake("one")->registry = &registry;
  std::shared_ptr<AsksAtTheEnd> taken = registry.Take("one");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(registry.Find("one"), nullptr);
  EXPECT_EQ(registry.Take("one"), nullptr);
  taken.reset();  // its destructor asks the registry: no deadlock
  registry.FindOrMake("two")->registry = &registry;
  registry.Take("two");  // destroyed as the temporary goes, after Take let the lock go
}

}  // namespace
}  // namespace corvalo::db
