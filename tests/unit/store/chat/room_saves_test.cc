// Guards how saves of a room serialize: a posted message waits only for the
// writers of its own room, its number is never given twice, a room's new
// numbers appear in the order of their numbers to a reader that keeps
// looking, and entries, breaks and leaves racing posts end without a
// deadlock or an error.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "automation/date_time.h"
#include "store/chat/chat_write.h"
#include "store/chat/presence.h"
#include "store/chat/room_entry.h"
#include "store/chat/room_events.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kRooms = 4;

automation::DateTime Now() { return automation::DateTime::LocalNow(); }

class RoomSavesTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    db::Connection connection;
    connection.Open(connect_string());
    CreateSchema(connection);
    for (int32_t room = 1; room <= kRooms; ++room) {
      connection.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (?, ?)",
                         {automation::Variant(room), automation::Variant("room" + std::to_string(room))});
    }
  }

  // Registers `name` and places it in `room`.
  void Enter(int32_t room, const std::string& name) {
    db::Connection connection;
    connection.Open(connect_string());
    EntryRequest request;
    request.id_room = room;
    request.user_name = name;
    request.event_text = name + " enters";
    ASSERT_EQ(EnterRoom(connection, request, Now).outcome, EntryOutcome::kEntered);
  }

  // A message of `name` in `room`, on a connection of its own.
  PostOutcome Post(int32_t room, const std::string& name, const std::string& text) {
    db::Connection connection;
    connection.Open(connect_string());
    NewEvent event;
    event.code = 3;
    event.text = text;
    event.room = room;
    return PostMessage(connection, name, "", {}, event, -1, MessageRate{}, Now);
  }
};

class RoomLockTest : public RoomSavesTest {};

TEST_P(RoomLockTest, ASaveHeldOpenHoldsBackOnlyItsOwnRoom) {
  Enter(1, "ann");
  Enter(2, "bo");
  db::Connection holder;
  holder.Open(connect_string());
  std::optional<ChatWrite> held(std::in_place, holder, ChatScope::kPost, 1);

  auto other_room = std::async(std::launch::async, [&] { return Post(2, "bo", "elsewhere"); });
  auto same_room = std::async(std::launch::async, [&] { return Post(1, "ann", "here"); });
  const bool other_done = other_room.wait_for(5s) == std::future_status::ready;
  const bool same_waited = same_room.wait_for(300ms) == std::future_status::timeout;
  held->Commit();
  held.reset();
  EXPECT_TRUE(other_done) << "a save in another room waited for room 1's lock";
  EXPECT_TRUE(same_waited) << "a second save in room 1 did not wait for the first";
  ASSERT_EQ(same_room.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(other_room.get(), PostOutcome::kStored);
  EXPECT_EQ(same_room.get(), PostOutcome::kStored);
}

// Only PostgreSQL has more than one writer at a time.
INSTANTIATE_TEST_SUITE_P(Engines, RoomLockTest, ::testing::Values(db::Engine::kPostgresql), testing::EngineParamName());

TEST_P(RoomSavesTest, ConcurrentSavesKeepEachRoomsNumbersInOrderAndNeverReuseOne) {
  constexpr int kPosters = 8;
  constexpr int kPostsEach = 25;
  for (int poster = 0; poster < kPosters; ++poster) Enter(1 + poster % kRooms, "p" + std::to_string(poster));
  const int32_t before = Scalar("SELECT COUNT(*) FROM CHAT");

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  // A reader that keeps listing every room: a number it has not seen before
  // must be larger than every number it saw in that room earlier.
  std::vector<std::string> disorder;
  std::thread reader([&] {
    db::Connection connection;
    connection.Open(connect_string());
    std::map<int32_t, std::set<int32_t>> seen;
    while (writing) {
      for (int32_t room = 1; room <= kRooms; ++room) {
        std::set<int32_t>& known = seen[room];
        const int32_t largest = known.empty() ? 0 : *known.rbegin();
        auto rows = connection.Query("SELECT ID_CHAT FROM ROOM_CHAT WHERE ID_ROOM = ?", {automation::Variant(room)});
        std::vector<int32_t> fresh;
        for (; !rows->Eof(); rows->MoveNext()) {
          const int32_t id = rows->Field(size_t{0}).ToInt32();
          if (!known.contains(id)) fresh.push_back(id);
        }
        for (int32_t id : fresh) {
          if (id < largest)
            disorder.push_back("room " + std::to_string(room) + ": " + std::to_string(id) + " appeared after " +
                               std::to_string(largest));
          known.insert(id);
        }
      }
    }
  });
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < kPostsEach; ++i) {
        try {
          if (Post(1 + poster % kRooms, "p" + std::to_string(poster), std::to_string(i)) != PostOutcome::kStored) {
            ++failures;
          }
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(disorder.empty()) << disorder.front();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT") - before, kPosters * kPostsEach);
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT ID_CHAT) FROM ROOM_CHAT"), Scalar("SELECT COUNT(*) FROM ROOM_CHAT"));
  // Within a room the time of a higher number is never earlier.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT A, CHAT CA, ROOM_CHAT B, CHAT CB"
                   " WHERE A.ID_ROOM = B.ID_ROOM AND CA.ID_CHAT = A.ID_CHAT AND CB.ID_CHAT = B.ID_CHAT"
                   " AND A.ID_CHAT < B.ID_CHAT AND CA.DATE_CREATION > CB.DATE_CREATION"),
            0);
}

TEST_P(RoomSavesTest, EntriesBreaksAndLeavesRacingSavesEndWithoutAnError) {
  for (int32_t room = 1; room <= kRooms; ++room) Enter(room, "talker" + std::to_string(room));
  const uint64_t retries_before = ChatWriteRetries();
  std::atomic<bool> talking{true};
  std::atomic<int> failures{0};
  std::vector<std::string> reasons;
  std::mutex reasons_mutex;
  auto failed = [&](const std::string& what) {
    ++failures;
    std::lock_guard lock(reasons_mutex);
    reasons.push_back(what);
  };
  std::vector<std::thread> threads;
  for (int32_t room = 1; room <= kRooms; ++room) {
    threads.emplace_back([&, room] {
      for (int i = 0; talking; ++i) {
        try {
          Post(room, "talker" + std::to_string(room), std::to_string(i));
        } catch (const std::exception& e) {
          failed(std::string("post: ") + e.what());
        }
      }
    });
  }
  // Visitors come into every room, pause, come back and quit, each room's
  // visitor going through its own cycle.
  std::vector<std::thread> visitors;
  for (int32_t room = 1; room <= kRooms; ++room) {
    visitors.emplace_back([&, room] {
      db::Connection connection;
      connection.Open(connect_string());
      for (int cycle = 0; cycle < 6; ++cycle) {
        const std::string name = "v" + std::to_string(room) + "_" + std::to_string(cycle);
        try {
          EntryRequest entry;
          entry.id_room = 1 + (room + cycle) % kRooms;
          entry.user_name = name;
          entry.event_text = "in";
          entry.shown_before_entry = 10;
          const EntryResult entered = EnterRoom(connection, entry, Now);
          if (entered.outcome != EntryOutcome::kEntered) {
            failed(name + " could not enter");
            continue;
          }
          BreakRequest pause{entry.id_room, name, "pause", 50, {}};
          if (!TakeBreak(connection, pause, Now).changed) failed(name + " took no break");
          if (!ComeBack(connection, pause, Now).changed) failed(name + " did not come back");
          LeaveRequest leave;
          leave.id_room = entry.id_room;
          leave.leaving = entered.id_user;
          leave.visitor_name = name;
          leave.event_code = 2;
          leave.event_text = [](const std::string& who) { return who + " quits"; };
          if (!Leave(connection, leave, Now).left) failed(name + " did not leave");
        } catch (const std::exception& e) {
          failed(name + ": " + e.what());
        }
      }
    });
  }
  for (std::thread& visitor : visitors) visitor.join();
  talking = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0) << (reasons.empty() ? "" : reasons.front());
  EXPECT_EQ(ChatWriteRetries() - retries_before, 0u) << "a deadlock was met (and retried)";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), kRooms) << "every visitor left, the talkers stay";
}

CORVALO_INSTANTIATE_DATABASE_TEST(RoomSavesTest);

// A save whose session the server ends inside its write (as a failover does
// to every session of the old primary) runs once more on a new session, and
// stores its message once: whether the first attempt was lost or, its answer
// lost, had in fact been kept (played here by writing its rows under the
// save's key from beside it before the session goes).
class SaveAfterLostServerTest : public RoomSavesTest {};

TEST_P(SaveAfterLostServerTest, IsStoredOnceWhetherOrNotTheFirstAttemptWasKept) {
  Enter(1, "ann");
  struct Case {
    const char* name;
    bool first_kept;
  };
  for (const Case& c : {Case{"the first attempt lost", false}, Case{"the first attempt kept", true}}) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("key-") + (c.first_kept ? "kept" : "lost");
    const std::string text = std::string("hello from ") + c.name;
    db::Connection connection;
    connection.Open(connect_string());
    const int pid = connection.Query("SELECT pg_backend_pid()")->Field(size_t{0}).ToInt32();
    int clock_calls = 0;
    const Clock clock = [&] {
      if (++clock_calls == 1) {
        db::Connection beside;
        beside.Open(connect_string());
        if (c.first_kept) {
          beside.Execute(
              "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (900, 3, ?, CURRENT_TIMESTAMP)",
              {automation::Variant(text)});
          beside.Execute("INSERT INTO SITE_POSTER (ID_CHAT, ADDRESS, SAVE_KEY) VALUES (900, '', ?)",
                         {automation::Variant(key)});
        }
        beside.Query("SELECT pg_terminate_backend(?)", {automation::Variant(pid)});
        // The ended session sees its end only once the backend is gone.
        for (int waits = 0; waits < 200 && beside.Query("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?",
                                                        {automation::Variant(pid)})
                                                   ->Field(size_t{0})
                                                   .ToInt32() != 0;
             ++waits) {
          std::this_thread::sleep_for(10ms);
        }
      }
      return Now();
    };
    NewEvent event;
    event.code = 3;
    event.text = text;
    event.room = 1;
    event.save_key = key;
    EXPECT_EQ(PostMessage(connection, "ann", "", {}, event, -1, MessageRate{}, clock), PostOutcome::kStored);
    EXPECT_EQ(clock_calls, c.first_kept ? 1 : 2) << "a kept first attempt is not run again";
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE TEXT = '" + text + "'"), 1);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_POSTER WHERE SAVE_KEY = '" + key + "'"), 1);
    EXPECT_NE(connection.Query("SELECT pg_backend_pid()")->Field(size_t{0}).ToInt32(), pid);
  }
  // A save without a key is not run again: it may have been kept.
  db::Connection connection;
  connection.Open(connect_string());
  const int pid = connection.Query("SELECT pg_backend_pid()")->Field(size_t{0}).ToInt32();
  const Clock clock = [&] {
    db::Connection beside;
    beside.Open(connect_string());
    beside.Query("SELECT pg_terminate_backend(?)", {automation::Variant(pid)});
    std::this_thread::sleep_for(200ms);
    return Now();
  };
  NewEvent event;
  event.code = 3;
  event.text = "no key";
  event.room = 1;
  EXPECT_THROW(PostMessage(connection, "ann", "", {}, event, -1, MessageRate{}, clock), db::DbError);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE TEXT = 'no key'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, SaveAfterLostServerTest, ::testing::Values(db::Engine::kPostgresql),
                         testing::EngineParamName());

}  // namespace
}  // namespace corvalo::store
