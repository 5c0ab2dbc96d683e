// Guards the numbering of Rooms.Add and Users.Add when several pages add at
// once, each on its own connection: every add takes its number in the
// transaction that writes its row, so none is refused and none is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "admin/vintalk_db.h"
#include "unit/admin/admin_database.h"

namespace corvalo::admin {
namespace {

class ConcurrentAddsTest : public testing::AdminDatabaseTest {};

struct AddCase {
  const char* what;
  const char* count_sql;
  // Loads the collection, so that only the adds race.
  std::function<void(VintalkDB&)> load;
  std::function<int32_t(VintalkDB&, const std::string& name)> add;
};

TEST_P(ConcurrentAddsTest, EveryAddGetsItsOwnNumberAndRow) {
  constexpr int kThreads = 8;
  constexpr int kAddsEach = 5;
  const AddCase cases[] = {
      {"rooms", "SELECT COUNT(DISTINCT ID_ROOM) FROM ROOM", [](VintalkDB& db) { db.Rooms(); },
       [](VintalkDB& db, const std::string& name) { return db.Rooms()->Add(name)->Id(); }},
      {"users", "SELECT COUNT(DISTINCT ID_USER) FROM USERS", [](VintalkDB& db) { db.Users(); },
       [](VintalkDB& db, const std::string& name) { return db.Users()->Add(name, "", "", "")->Id(); }},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::latch start(kThreads);
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> pages;
    for (int t = 0; t < kThreads; ++t) {
      pages.emplace_back([&, t] {
        VintalkDB db;
        db.SetConnectString(connect_string());
        c.load(db);
        start.arrive_and_wait();
        for (int i = 0; i < kAddsEach; ++i) {
          try {
            ids[t].push_back(c.add(db, "page" + std::to_string(t) + "-" + std::to_string(i)));
          } catch (const std::exception& e) {
            failures[t] += std::string(e.what()) + "; ";
          }
        }
      });
    }
    for (std::thread& page : pages) page.join();

    std::vector<int32_t> all;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(failures[t], "") << "page " << t;
      all.insert(all.end(), ids[t].begin(), ids[t].end());
    }
    std::sort(all.begin(), all.end());
    std::vector<int32_t> expected(kThreads * kAddsEach);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(all, expected) << "the numbers 1 to " << expected.size() << ", each once";
    EXPECT_EQ(Scalar(c.count_sql), kThreads * kAddsEach);
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(ConcurrentAddsTest);

}  // namespace
}  // namespace corvalo::admin
