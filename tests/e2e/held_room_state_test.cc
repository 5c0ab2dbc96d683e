// Guards the heartbeat answered from the room's state held in memory, over
// HTTP against a running `corvalo serve` on both engines: a change made
// beside the server (another process's statement, the `corvalo` verbs) shows
// in the heartbeats of a window whose room was held once the server's change
// signal carried it (a notification, or one poll of the SQLite file), and a
// logout, on this host or another, ends the session that a host held for
// the heartbeat.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/http_client.h"
#include "support/run_command.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::HttpClient;

class HeldRoomStateTest : public testing::ServedTest {
 protected:
  std::unique_ptr<HttpClient> Enter(const std::string& name) { return testing::VisitorInRoom(server_->port(), name); }
  std::string Sync(HttpClient& client) {
    return client.Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}}).body;
  }
  int32_t UserId(const std::string& name) {
    return Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = '" + name + "'");
  }
};

TEST_P(HeldRoomStateTest, AChangeMadeBesideTheServerShowsInTheNextHeartbeat) {
  Start("[chat]\nUserTimeOut = 60\n");
  auto ann = Enter("ann");
  auto bo = Enter("bo");
  const std::string bo_id = std::to_string(UserId("bo"));
  const std::string ann_id = std::to_string(UserId("ann"));
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool(const std::string& sync)> seen;
  };
  const Case cases[] = {
      {"an event stored by another process",
       [&] {
         Exec(
             {"INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (900, 3, 'x', "
              "'2026-01-01 00:00:00')",
              "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 900)"});
       },
       [](const std::string& sync) { return sync.find("<900 ||") != std::string::npos; }},
      // The list shows how often the room's events were changed; the
      // heartbeat reloads it when the room's count is another.
      {"an event's text rewritten by hand", [&] { Exec({"UPDATE CHAT SET TEXT = 'y' WHERE ID_CHAT = 900"}); },
       [](const std::string& sync) { return sync.find(".value!='1'") != std::string::npos; }},
      {"an event removed by `corvalo messages`",
       [&] {
         EXPECT_EQ(
             testing::RunCorvalo("messages --db " + testing::ShellQuoted(connect_string()) + " 1 remove 900").status,
             0);
       },
       [](const std::string& sync) { return sync.find(".value!='2'") != std::string::npos; }},
      {"a visitor's last visit gone stale",
       [&] { Exec({"UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '2020-01-01 00:00:00' WHERE ID_USER = " + bo_id}); },
       [&](const std::string& sync) {
         return sync.find("form_quit.ID_USER.value='" + bo_id + "'") != std::string::npos;
       }},
      {"a presence removed by `corvalo present`",
       [&] {
         EXPECT_EQ(testing::RunCorvalo("present --db " + testing::ShellQuoted(connect_string()) + " 1 remove " + bo_id)
                       .status,
                   0);
       },
       [&](const std::string& sync) {
         return sync.find("form_quit.ID_USER.value='" + bo_id + "'") == std::string::npos;
       }},
      {"the visitor put on a break by another process",
       [&] { Exec({"UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = " + ann_id}); },
       [](const std::string& sync) {
         return sync.find("DISPLAY_LIST") == std::string::npos && sync.find("form_quit") != std::string::npos;
       }},
      {"the visitor's own presence removed", [&] { Exec({"DELETE FROM ROOM_CHATUSER WHERE ID_USER = " + ann_id}); },
       [](const std::string& sync) {
         // The window is closed: no list to reload, no one to report.
         return sync.find("DISPLAY_LIST") == std::string::npos && sync.find("form_quit") == std::string::npos;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Twice: the second heartbeat is answered from the held state.
    Sync(*ann);
    ASSERT_FALSE(c.seen(Sync(*ann)));
    c.change();
    // Another process's commit reaches the server's signal a little after
    // it: the notification travels on PostgreSQL, the next poll of the file
    // (every 20 ms) finds it on SQLite. Nothing in this process can wait for
    // the server's poll, so the window beats until it shows, as it would.
    std::string after = Sync(*ann);
    for (int beat = 0; !c.seen(after) && beat < 50; ++beat) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      after = Sync(*ann);
    }
    EXPECT_TRUE(c.seen(after)) << after;
  }
}

TEST_P(HeldRoomStateTest, ALogoutOnAnotherHostEndsAHeldSessionAtOnce) {
  Start();
  testing::ServerProcess other_host(connect_string());
  auto ann = Enter("ann");
  HttpClient copy(other_host.port());
  copy.SetCookie(ann->cookie());
  // Beats on the other host until its listener is surely up and the session held.
  for (int beat = 0; beat < 10; ++beat) {
    ASSERT_NE(Sync(copy).find("DISPLAY_LIST"), std::string::npos) << "ann takes part, seen from the other host";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ann->Post("/logout", {}).status, 303);
  // Without a session the heartbeat has no visitor: it closes the window.
  std::string after = Sync(copy);
  // The other host learns of it from its change signal, as above.
  for (int beat = 0; after.find("DISPLAY_LIST") != std::string::npos && beat < 50; ++beat) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = Sync(copy);
  }
  EXPECT_EQ(after.find("DISPLAY_LIST"), std::string::npos) << after;
}

TEST_P(HeldRoomStateTest, ALogoutEndsTheSessionThisHostHeldBeforeItsNextAnswer) {
  Start();
  auto ann = Enter("ann");
  HttpClient copy(server_->port());
  copy.SetCookie(ann->cookie());
  for (int beat = 0; beat < 10; ++beat) {
    ASSERT_NE(Sync(copy).find("DISPLAY_LIST"), std::string::npos) << "ann takes part";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ann->Post("/logout", {}).status, 303);
  // No waiting for the database's notification: the host that ended the
  // session forgot it when the logout was committed.
  const std::string after = Sync(copy);
  EXPECT_EQ(after.find("DISPLAY_LIST"), std::string::npos) << after;
}

CORVALO_INSTANTIATE_DATABASE_TEST(HeldRoomStateTest);

}  // namespace
}  // namespace corvalo
