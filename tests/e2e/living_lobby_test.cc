// Guards the lobby's room list over real HTTP on both engines: who is in
// each room, encoded and capped, in the page and in the fragment its script
// polls, which follows presence without a reload; a signed-in visitor sees
// its name, the log-out button and the rooms' plain links.
#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

class LivingLobbyTest : public testing::ServedTest {
 protected:
  void SetUp() override {
    testing::ServedTest::SetUp();
    Start();
  }
  std::unique_ptr<HttpClient> InRoom(const std::string& name) { return testing::VisitorInRoom(server_->port(), name); }
  std::string Rooms() {
    HttpReply reply = HttpClient(server_->port()).Get("/lobby/rooms");
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }
};

TEST_P(LivingLobbyTest, EachRoomShowsWhoIsInItAndTheFragmentFollows) {
  Exec({"INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'Garden')"});
  EXPECT_EQ(Rooms(),
            "<li><a href=\"/room/1\">Lobby</a> (<a href=\"/chat?room=1\" onclick=\"return openRoom(1);\">classic "
            "window</a>) <span class=\"present\">nobody is here</span></li>\r\n"
            "<li><a href=\"/room/2\">Garden</a> (<a href=\"/chat?room=2\" onclick=\"return openRoom(2);\">classic "
            "window</a>) <span class=\"present\">nobody is here</span></li>\r\n");
  auto ann = InRoom("ann");
  auto zed = InRoom("<i>zed</i>");
  const std::string rooms = Rooms();
  EXPECT_NE(rooms.find("classic window</a>) <span class=\"present\">2 present: &lt;i&gt;zed&lt;/i&gt;, ann</span>"),
            std::string::npos)
      << rooms;
  EXPECT_EQ(rooms.find("<i>"), std::string::npos);

  // The signed-in visitor's lobby: its name, log-out, the same list as links.
  const std::string lobby = ann->Get("/").body;
  EXPECT_NE(lobby.find("You are <b>ann</b>."), std::string::npos);
  EXPECT_NE(lobby.find("action=\"/logout\""), std::string::npos);
  EXPECT_NE(lobby.find("<ul id=\"rooms\">\r\n" + rooms + "</ul>"), std::string::npos);
  EXPECT_NE(lobby.find("fetch('/lobby/rooms'"), std::string::npos);
  EXPECT_EQ(lobby.find("name=\"UserName\""), std::string::npos);

  ann->Post("/chat", {{"QUERY", "CHAT_QUIT"},
                      {"ID_ROOM", "1"},
                      {"ID_USER", std::to_string(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'"))},
                      {"FRAME_SRC", "FHEADER"},
                      {"ID_CHAT_INDEX", "0"}});
  EXPECT_NE(Rooms().find("1 present: &lt;i&gt;zed&lt;/i&gt;</span>"), std::string::npos) << Rooms();
}

TEST_P(LivingLobbyTest, TwentyNamesAtMostAndTheRestCounted) {
  // Ids 10 to 34 make 25 visitors. With two digits throughout, the names sort alike as text and as
  // numbers: the first twenty are u10 to u29, which leaves 25 - 20 = 5 for "and 5 more".
  for (int i = 10; i < 35; ++i) {
    const std::string id = std::to_string(i);
    Exec(
        {"INSERT INTO USERS (ID_USER, USERNAME) VALUES (" + id + ", 'u" + id + "')",
         "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, " + id + ", '2026-03-01 10:00:00')"});
  }
  const std::string rooms = Rooms();
  EXPECT_NE(rooms.find("25 present: u10, u11,"), std::string::npos) << rooms;
  EXPECT_NE(rooms.find(", u29 and 5 more</span>"), std::string::npos) << rooms;
  // u30 would be the twenty-first name, the first one past the cap.
  EXPECT_EQ(rooms.find("u30"), std::string::npos);
}

CORVALO_INSTANTIATE_DATABASE_TEST(LivingLobbyTest);

}  // namespace
}  // namespace corvalo
