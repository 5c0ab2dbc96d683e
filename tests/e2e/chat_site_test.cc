// Guards the web site over real HTTP against a running `corvalo serve`, on
// SQLite and on PostgreSQL: login, entry, the frameset, the strips, saving,
// the refusals, a word in a number field answered as a bad request, and
// saves posted at once from many connections.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/chat_requests.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "support/http_client.h"
#include "support/run_command.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

// Starts a server in SetUp, so a test can open clients at once. The tests act as browsers over
// HTTP, and use Scalar to look in the database where the answer alone does not show what was
// stored.
class ChatSiteTest : public testing::ServedTest {
 protected:
  void SetUp() override {
    testing::ServedTest::SetUp();
    // Start belongs to the base class, so the base set-up runs before it.
    Start("", true);
  }
  // A browser that has logged in under `name`.
  std::unique_ptr<HttpClient> LoggedIn(const std::string& name) {
    auto client = testing::LoggedInVisitor(server_->port(), name, {{"FirstName", ""}, {"LastName", ""}});
    // An EXPECT, since ASSERT returns without a value and cannot be used in a function that
    // returns one.
    EXPECT_TRUE(client->has_session());
    return client;
  }
};

// Follows one visitor in the order a browser would: lobby, login, entry, frameset, first message.
// The order matters, because the entry makes ann present in the room and the save needs that
// presence.
TEST_P(ChatSiteTest, AVisitFromLoginToTheFirstMessage) {
  HttpClient anonymous(server_->port());
  HttpReply lobby = anonymous.Get("/");
  EXPECT_EQ(lobby.status, 200);
  EXPECT_EQ(lobby.content_type, "text/html; charset=utf-8");
  EXPECT_NE(lobby.body.find("openRoom(1)"), std::string::npos) << "a new database has its Lobby";

  auto ann = LoggedIn("ann");
  // The entry answers with a page that submits its own form at once. It is compared byte for byte,
  // line ends included.
  HttpReply entry = ann->Get("/chat?room=1");
  EXPECT_EQ(entry.status, 200);
  EXPECT_EQ(entry.body,
            "<HTML>\r\n<body onload='javascript:document.REDIRECT_FRAME.submit();'>\r\n"
            "<form name='REDIRECT_FRAME' method='POST' action='/chat'>\r\n"
            "<input type=hidden name='QUERY' value='CHAT_FRAME'>\r\n"
            "<input type=hidden name='ID_ROOM' value='1'>\r\n"
            "<input type=hidden name='ID_CHAT_INDEX' value='-1'>\r\n</form>\r\n</body>\r\n</HTML>\r\n");

  // The client runs no script, so the test posts by hand the fields that the form above would
  // submit.
  HttpReply frames = ann->Post("/chat", {{"QUERY", "CHAT_FRAME"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}});
  EXPECT_NE(frames.body.find("</SCRIPT>\r\n<FRAMESET ROWS='1,*,1' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>\r\n"),
            std::string::npos);
  EXPECT_NE(frames.body.find("SRC='/chat?QUERY=CHAT_MSG_LIST&ID_ROOM=1&ID_CHAT_INDEX=-1'"), std::string::npos);
  // The third argument is the browser's name as sent to the server. This one gets a frameset with
  // five rows where the request before it got three.
  HttpReply msie = ann->Post("/chat", {{"QUERY", "CHAT_FRAME"}, {"ID_ROOM", "1"}},
                             "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
  EXPECT_NE(msie.body.find("<FRAMESET ROWS='45,25,2,19,*'>"), std::string::npos);

  HttpReply border = ann->Get("/chat?QUERY=BORDER");
  EXPECT_EQ(border.body, "<HTML>\r\n<HEAD>\r\n</HEAD>\r\n<BODY BGCOLOR=#FFCC66>\r\n</BODY>\r\n</HTML>\r\n");

  // The message holds markup on purpose, and TEXT and SORT_ORDER are sent empty, as untouched
  // fields of a form are.
  HttpReply saved = ann->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                        {"ID_ROOM", "1"},
                                        {"ID_CHAT_INDEX", "-1"},
                                        {"message", "Hello <b>all</b>"},
                                        {"recipient", "-1"},
                                        {"FRAME_SRC", "FBOTTOM"},
                                        {"TEXT", ""},
                                        {"SORT_ORDER", ""}});
  EXPECT_NE(saved.body.find("<form name='DISPLAY_LIST' method='POST' action='/chat' target='FLIST'>"),
            std::string::npos);
  // The empty SORT_ORDER of the request comes back as DESC, so the form that reloads the list
  // names an order.
  EXPECT_NE(saved.body.find("<input type=hidden name='SORT_ORDER' value='DESC'>"), std::string::npos);
  // The text is stored as typed, with its tags. The query also pins the event code that a plain
  // message gets when the form sends none.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 3 AND TEXT = 'Hello <b>all</b>'"), 1);

  HttpReply image = ann->Get("/Corvalo/images/quit.gif");
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.content_type, "image/gif");
  EXPECT_EQ(ann->Get("/healthz").body, "ok");
}

TEST_P(ChatSiteTest, Refusals) {
  HttpClient anonymous(server_->port());
  // No login came before this, so the entry is answered with an alert and a form that leads back.
  HttpReply no_name = anonymous.Get("/chat?room=1");
  EXPECT_NE(no_name.body.find("<script>alert('You are not authenticated : you have to register');</script>"),
            std::string::npos);
  EXPECT_NE(no_name.body.find("<form name='BACK' method='POST' action='/'>"), std::string::npos)
      << "back to the lobby, which answers the post";
  EXPECT_EQ(anonymous.Post("/", {{"empty", ""}}).status, 200);

  auto ann = LoggedIn("ann");
  HttpReply missing = ann->Get("/chat?room=99");
  EXPECT_NE(missing.body.find("The room you try to reach doesn't exist. You can't connect.<BR>"), std::string::npos);
  // A login by itself writes no row in USERS, and neither does an entry that is refused.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'ann'"), 0);

  // This first entry succeeds and makes ann present, which is what the second one runs into.
  ann->Get("/chat?room=1");
  HttpReply again = ann->Get("/chat?room=1");
  EXPECT_NE(again.body.find("A user has already this username, please choose another username"), std::string::npos);

  HttpClient other(server_->port());
  // ann is in a room now, so another browser may not log in under her name. The refusal is a page
  // with status 200, which is why the missing session is checked too.
  HttpReply taken = other.Post("/login", {{"UserName", "ann"}});
  EXPECT_EQ(taken.status, 200);
  EXPECT_NE(taken.body.find("This name is in use in a room"), std::string::npos);
  EXPECT_FALSE(other.has_session());
  EXPECT_EQ(other.Post("/login", {{"UserName", ""}}).status, 200);
  EXPECT_FALSE(other.has_session());
  // The comparison is turned round: "find gives npos" being false means that the text was found. A
  // name of 256 characters is over the limit.
  EXPECT_EQ(other.Post("/login", {{"UserName", std::string(256, 'x')}}).body.find("too long") == std::string::npos,
            false);
}

TEST_P(ChatSiteTest, AWordInANumberFieldIsABadRequest) {
  auto ann = LoggedIn("ann");
  // ann has to be inside the room. Otherwise the requests below could be turned away for her
  // absence instead of for their numbers.
  ASSERT_NE(ann->Get("/chat?room=1").body.find("REDIRECT_FRAME"), std::string::npos);
  // Her real number, so that the quit in the table would work if its bad field were let through.
  const std::string id = std::to_string(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'"));
  // Counted after the entry, whose own event is thus included; the count must be the same at the
  // end.
  const int32_t events = Scalar("SELECT COUNT(*) FROM CHAT");
  using Form = std::vector<std::pair<std::string, std::string>>;
  // The number fields of each frame and action of the chat window, each
  // valid; the actions would change the room if their numbers were taken.
  const Form frame = {{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}};
  // Keyed by the request's QUERY value. A request without number fields still needs its empty
  // entry, because one that is absent from the map is reported as a failure.
  const std::map<std::string_view, Form> fields_of = {
      {"BORDER", {}},
      {"CHAT_MSG_SORT", {}},  // writes its numbers back as text only
      {"CHAT_FRAME", frame},
      {"CHAT_HEADER", frame},
      {"CHAT_SEARCH", frame},
      {"CHAT_SYNC", frame},
      {"CHAT_MSG_LIST", frame},
      {"CHAT_MSG_FORM", frame},
      {"CHAT_USER_LIST", {{"ID_ROOM", "1"}}},
      {"CHAT_USER_DISCONNECT", {{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}, {"ID_CHATEVENT", "6"}}},
      {"CHAT_USER_CONNECT", frame},
      {"CHAT_QUIT", {{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}, {"ID_USER", id}}},
      {"CHAT_MSG_SAVE", {{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}, {"recipient", "-1"}, {"ID_CHATEVENT", "3"}}},
  };
  // Two plain words, a number beyond the 32-bit limit of 2147483647, and a text that begins with a
  // digit. A parser that stops at the first character it cannot use would read the last one as 1.
  const char* const bad_values[] = {"abc", "x", "99999999999", "1' OR '1'='1"};
  // The loop runs over the program's own list of requests, so a request added there fails this
  // test until its number fields are named in the map.
  for (const core::ChatRequest& request : core::ChatRequests()) {
    const auto fields = fields_of.find(request.query);
    if (fields == fields_of.end()) {
      // Recorded without ending the test, so the remaining requests are still tried.
      ADD_FAILURE() << request.query << ": name its number fields here";
      continue;
    }
    for (const auto& [field, valid] : fields->second) {
      for (const char* bad : bad_values) {
        Form form = {{"QUERY", std::string(request.query)}, {"FRAME_SRC", "FHEADER"}, {"message", "never stored"}};
        // One field is bad at a time and the others keep their valid values. With ID_USER=abc,
        // CHAT_QUIT is sent with ID_ROOM=1 and ID_CHAT_INDEX=0, so the answer has to name ID_USER.
        // Its three fields and four bad values make twelve posts.
        for (const auto& [name, value] : fields->second) form.emplace_back(name, name == field ? bad : value);
        const HttpReply reply = ann->Post("/chat", form);
        const std::string what = std::string(request.query) + " " + field + "=" + bad;
        EXPECT_EQ(reply.status, 400) << what << ": " << reply.body;
        EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8") << what;
        // The whole body is compared: it names the field and does not echo the value.
        EXPECT_EQ(reply.body, "Bad request: " + field + " is not a number this page accepts.\n") << what;
      }
    }
  }
  // Here the value travels in the address, so the last one is percent-encoded; it decodes to 1' OR
  // 1=1.
  for (const char* bad : {"abc", "99999999999", "1%27%20OR%201%3D1"}) {
    const HttpReply entry = ann->Get(std::string("/chat?room=") + bad);
    EXPECT_EQ(entry.status, 400) << bad << ": " << entry.body;
    EXPECT_EQ(entry.body, "Bad request: room is not a number this page accepts.\n") << bad;
  }
  // A page number, read while the list pages, must be a whole number from 1.
  testing::ServerProcess paged(connect_string(), "[chat]\nMaxMsgDisp = 10\n");
  HttpClient paging(paged.port());
  // The second server works on the same database, and ann's cookie lets this client act as her
  // there without a second login, which would be refused while her name is in a room.
  paging.SetCookie(ann->cookie());
  // 0 and -1 are whole numbers but lie below the first page, so they are refused like the word.
  for (const char* bad : {"abc", "0", "-1", "99999999999"}) {
    const HttpReply list =
        paging.Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}, {"PAGE", bad}});
    EXPECT_EQ(list.status, 400) << bad << ": " << list.body;
    EXPECT_EQ(list.body, "Bad request: PAGE is not a number this page accepts.\n") << bad;
  }
  // The same request with page 1 is accepted, which ties the refusals above to the value of PAGE.
  EXPECT_EQ(paging.Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}, {"PAGE", "1"}})
                .status,
            200);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), events) << "no request stored an event";
  // Of the requests tried, CHAT_QUIT could have removed this row and CHAT_USER_DISCONNECT could
  // have set its PAUSE.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_USER = " + id + " AND PAUSE IS NULL"), 1)
      << "ann neither paused nor left";
  // The same requests with their numbers are answered as ever.
  EXPECT_EQ(ann->Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}}).status, 200);
  const std::string log = server_->log();
  EXPECT_EQ(log.find("failed: error"), std::string::npos) << "a bad request is no failure of the site: " << log;
  // The fragment comes from the last of the bad values, which was posted for every number field in
  // the map.
  EXPECT_EQ(log.find("OR '1'='1"), std::string::npos) << "the request's values stay out of the log: " << log;
}

TEST_P(ChatSiteTest, SavesPostedAtOnceAreEachStoredOnce) {
  constexpr int kConnections = 20;
  constexpr int kSavesEach = 5;
  // All of them come from one address, whose own ceiling is not under test.
  Start("[limits]\nmessages_per_address = 0\n", true);
  // The clients are made after the restart, because a client is bound to the port server_ has at
  // that moment.
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(LoggedIn("user" + std::to_string(i)));
    // Entering one by one keeps the entries out of the contest; each leaves one event, which the
    // last count includes.
    ASSERT_EQ(clients.back()->Get("/chat?room=1").status, 200);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < kSavesEach; ++j) {
        // The text names the connection and the save, as in m3-4, so no two messages are alike and
        // a lost or doubled one can be told apart.
        HttpReply reply = clients[i]->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                                     {"ID_ROOM", "1"},
                                                     {"recipient", "-1"},
                                                     {"message", "m" + std::to_string(i) + "-" + std::to_string(j)},
                                                     {"FRAME_SRC", "FBOTTOM"}});
        if (reply.status != 200) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 3"), kConnections * kSavesEach);
  // Both counts must be 20 * 5 = 100. If one save were lost and another stored twice, the count
  // before would still be 100, but this one would be 99.
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT TEXT) FROM CHAT WHERE ID_CHATEVENT = 3"), kConnections * kSavesEach);
  // One row per entry and one per save: 20 * (5 + 1) = 120.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT"), kConnections * (kSavesEach + 1));
}

CORVALO_INSTANTIATE_DATABASE_TEST(ChatSiteTest);

// A plain TEST, run once on a SQLite path, as the settings file is what is being tested and not an
// engine.
TEST(ServeConfigTest, ABadChatSettingStopsTheStartNamingTheLine) {
  const auto directory = std::filesystem::temp_directory_path() / ("corvalo-cfg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  // `chat` is what follows the [chat] line in the file, and `expected` is a part of the output
  // that holds the file name and line number.
  struct Case {
    const char* chat;
    const char* expected;
  } cases[] = {
      {"RefreshRate = 2000\nNoSuchThing = 1\n", "corvalo.ini:5: "},
      {"RefreshRate = soon\n",
       "corvalo.ini:4: [chat] RefreshRate must be a whole number from 100 to 32767 (milliseconds), not 'soon'"},
      {"UserName = admin\n", "corvalo.ini:4: UserName is set by the site"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chat);
    const std::string path = (directory / "corvalo.ini").string();
    std::ofstream(path) << "[server]\nsecret = test-secret-0123456789abcdef\n[chat]\n" << c.chat;
    // Port 0 leaves the choice of a free port to the system, so a port in use cannot be the reason
    // for status 1.
    testing::CommandResult run = testing::RunCorvalo(
        "serve --config " + path + " --listen 127.0.0.1:0 --db sqlite3://db=" + (directory / "x.db").string());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
  }
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace corvalo
