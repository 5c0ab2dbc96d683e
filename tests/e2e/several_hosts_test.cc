// Guards one site served by three hosts on one PostgreSQL database, with
// nginx in front: a visitor's chain of requests holds together whichever host
// answers each step, sent host by host or spread by the proxy's round robin;
// the proxy passes on what the hosts judge a request by; what a host counts
// against an address holds on the others; hosts laying out a new database at
// once all come up.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "admin/password_hash.h"
#include "support/event_stream.h"
#include "support/http_client.h"
#include "support/run_command.h"
#include "support/several_hosts.h"

namespace corvalo {
namespace {

using testing::FieldsOf;
using testing::HttpReply;
using testing::SeveralHosts;
using testing::SiteVisitor;

// How a test's steps reach the site: each to the host after the one before
// (so that no two steps in a row meet the same host), or all through the
// proxy, whose round robin spreads them.
enum class Route { kHostByHost, kThroughTheProxy };

class Doors {
 public:
  explicit Doors(Route route) : route_(route) {}
  size_t Next() { return At(next_++); }
  // Host `host` (modulo their number), or the proxy.
  size_t At(size_t host) const {
    return route_ == Route::kThroughTheProxy ? SeveralHosts::kProxy : host % SeveralHosts::kHostCount;
  }

 private:
  Route route_;
  size_t next_ = 0;
};

// The newest event number a heartbeat tells its window about, -1 when none.
int32_t NewestInHeartbeat(const std::string& sync) {
  std::smatch match;
  if (!std::regex_search(sync, match, std::regex("LAST_ID_CHAT<(\\d+) "))) return -1;
  return std::stoi(match[1]);
}

class SeveralHostsChatTest : public testing::SeveralHostsTest {
 protected:
  // Before the steps, how many requests each host had answered.
  void CountFromHere() {
    for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) answered_[host] = site().RequestsAnswered(host);
  }
  // Through the proxy, every host must have answered a step since
  // CountFromHere: round robin with no stickiness.
  void ExpectEveryHostAnswered(Route route) {
    if (route != Route::kThroughTheProxy) return;
    for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) {
      EXPECT_GT(site().RequestsAnswered(host), answered_[host]) << "host " << host << " answered no step";
    }
  }
  // A visitor logged in and present in room 1; `entry` receives the entry's
  // answer.
  std::unique_ptr<SiteVisitor> Enter(const std::string& name, Doors& doors, HttpReply* entry = nullptr) {
    auto visitor = std::make_unique<SiteVisitor>(site());
    EXPECT_EQ(visitor->Post(doors.Next(), "/login", {{"UserName", name}}).status, 303);
    HttpReply reply = visitor->Get(doors.Next(), "/chat?room=1");
    EXPECT_NE(reply.body.find("REDIRECT_FRAME"), std::string::npos) << name << " did not enter: " << reply.body;
    if (entry != nullptr) *entry = reply;
    return visitor;
  }
  int32_t UserId(const std::string& name) {
    return Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = '" + name + "'");
  }

  void SessionOnEveryHost(Route route);
  void MessageOnEveryHost(Route route);
  void PauseComeBackAndQuit(Route route);
  void TimeOutReportedTwice(Route route);

 private:
  size_t answered_[SeveralHosts::kHostCount] = {};
};

void SeveralHostsChatTest::SessionOnEveryHost(Route route) {
  StartSite();
  // A room for each host, so that each opens a window of its own.
  Exec({"INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'Kitchen')",
        "INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (3, 'Porch')"});
  CountFromHere();
  Doors doors(route);
  SiteVisitor ann(site());
  ASSERT_EQ(ann.Post(doors.Next(), "/login", {{"UserName", "ann"}}).status, 303);
  ASSERT_TRUE(ann.has_session());
  SiteVisitor stranger(site());
  for (int room = 1; room <= 3; ++room) {
    SCOPED_TRACE(room);
    const std::string id = std::to_string(room);
    EXPECT_NE(ann.Get(doors.Next(), "/").body.find("You are <b>ann</b>."), std::string::npos);
    // The window: the entry, its frameset and the heartbeat, each on the next host.
    HttpReply entry = ann.Get(doors.Next(), "/chat?room=" + id);
    HttpReply frameset = ann.Relay(doors.Next(), entry, "REDIRECT_FRAME");
    EXPECT_NE(frameset.body.find("<FRAME NAME='FSYNC'"), std::string::npos) << frameset.body;
    HttpReply sync =
        ann.Post(doors.Next(), "/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", id}, {"ID_CHAT_INDEX", "-1"}});
    EXPECT_NE(sync.body.find("name='DISPLAY_LIST'"), std::string::npos) << "ann is present: " << sync.body;
    // Without the cookie the entry is turned away.
    EXPECT_NE(stranger.Get(doors.Next(), "/chat?room=" + id).body.find("You are not authenticated"), std::string::npos);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 3);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 1);
  ExpectEveryHostAnswered(route);
}

void SeveralHostsChatTest::MessageOnEveryHost(Route route) {
  constexpr int kRefreshMs = 2000;
  StartSite("[chat]\nRefreshRate = " + std::to_string(kRefreshMs) + "\n");
  CountFromHere();
  Doors doors(route);
  auto ann = Enter("ann", doors);
  HttpReply entry;
  auto bo = Enter("bo", doors, &entry);
  const testing::FormFields window = FieldsOf(entry.body, "REDIRECT_FRAME");
  std::string index = "-1";
  for (const auto& [name, value] : window) {
    if (name == "ID_CHAT_INDEX") index = value;
  }
  const testing::FormFields heartbeat = {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", index}};
  const testing::FormFields list = {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", index}};
  for (size_t saving = 0; saving < SeveralHosts::kHostCount; ++saving) {
    SCOPED_TRACE("message " + std::to_string(saving));
    // bo's window has read the room on every host before the message.
    for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) {
      bo->Post(doors.At(host), "/chat", heartbeat);
      bo->Post(doors.At(host), "/chat", list);
    }
    const std::string text = "news number " + std::to_string(saving);
    ann->Post(doors.At(saving), "/chat",
              {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", "1"}, {"message", text}, {"recipient", "-1"}});
    const int32_t number = Scalar("SELECT ID_CHAT FROM CHAT WHERE TEXT = '" + text + "'");
    // Every other host tells bo's heartbeat within one refresh, and lists it.
    for (size_t other = 1; other < SeveralHosts::kHostCount; ++other) {
      const size_t door = doors.At(saving + other);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefreshMs);
      int32_t newest = -1;
      while ((newest = NewestInHeartbeat(bo->Post(door, "/chat", heartbeat).body)) < number &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_GE(newest, number) << "door " << door << " did not tell of message " << number << " in time";
      // Through the proxy the list may come from another host than the
      // heartbeat did, one that hears of the message a moment later; the
      // window loads its list again at its next beat, so within one refresh.
      const auto list_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefreshMs);
      bool listed = false;
      while (!(listed = bo->Post(door, "/chat", list).body.find(text) != std::string::npos) &&
             std::chrono::steady_clock::now() < list_deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(listed) << "door " << door << " did not list message " << number << " within one refresh";
    }
  }
  ExpectEveryHostAnswered(route);
}

void SeveralHostsChatTest::PauseComeBackAndQuit(Route route) {
  StartSite();
  CountFromHere();
  Doors doors(route);
  auto ann = Enter("ann", doors);
  auto bo = Enter("bo", doors);
  const int32_t id = UserId("ann");

  HttpReply pause =
      ann->Post(doors.Next(), "/chat",
                {{"QUERY", "CHAT_USER_DISCONNECT"}, {"ID_ROOM", "1"}, {"ID_CHATEVENT", "6"}, {"ID_CHAT_INDEX", "-1"}});
  HttpReply paused = ann->Relay(doors.Next(), pause, "REDIRECT_SAVE");
  EXPECT_NE(paused.body.find("DISPLAY_LIST"), std::string::npos) << paused.body;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE PAUSE = 'Y'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 6 AND TEXT = 'ann takes a break.'"), 1);

  HttpReply back =
      ann->Post(doors.Next(), "/chat", {{"QUERY", "CHAT_USER_CONNECT"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}});
  HttpReply returned = ann->Relay(doors.Next(), back, "REDIRECT_SAVE");
  EXPECT_NE(returned.body.find("DISPLAY_LIST"), std::string::npos) << returned.body;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE PAUSE IS NULL"), 2);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 7 AND TEXT = 'ann comes back.'"), 1);

  HttpReply quit = ann->Post(doors.Next(), "/chat",
                             {{"QUERY", "CHAT_QUIT"},
                              {"ID_ROOM", "1"},
                              {"ID_USER", std::to_string(id)},
                              {"FRAME_SRC", "FHEADER"},
                              {"ID_CHAT_INDEX", "-1"}});
  HttpReply closed = ann->Relay(doors.Next(), quit, "form_close");
  EXPECT_NE(closed.body.find("<SCRIPT>top.open(\"/\",'_self');</SCRIPT>"), std::string::npos) << closed.body;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 2 AND TEXT = 'ann left the room.'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_USER = " + std::to_string(id)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 1) << "bo stays";
  ExpectEveryHostAnswered(route);
}

void SeveralHostsChatTest::TimeOutReportedTwice(Route route) {
  StartSite("[chat]\nUserTimeOut = 1\n");
  CountFromHere();
  Doors doors(route);
  auto ann = Enter("ann", doors);
  auto bo = Enter("bo", doors);
  auto cy = Enter("cy", doors);
  const std::string silent = std::to_string(UserId("bo"));
  const testing::FormFields heartbeat = {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}};
  // ann and cy beat on while bo is silent, until ann's heartbeat reports him.
  const std::string reported = "document.form_quit.ID_USER.value='" + silent + "';";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    cy->Post(doors.Next(), "/chat", heartbeat);
    seen = ann->Post(doors.Next(), "/chat", heartbeat).body.find(reported) != std::string::npos;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(seen) << "bo never timed out";
  // Both windows report bo at once, each to a host of its own.
  const testing::FormFields report = {
      {"QUERY", "CHAT_QUIT"}, {"ID_ROOM", "1"}, {"ID_USER", silent}, {"ID_CHAT_INDEX", "-1"}, {"FRAME_SRC", "FSYNC"}};
  SiteVisitor* reporters[2] = {ann.get(), cy.get()};
  const size_t reporter_doors[2] = {doors.Next(), doors.Next()};
  HttpReply answers[2];
  std::thread first([&] { answers[0] = reporters[0]->Post(reporter_doors[0], "/chat", report); });
  std::thread second([&] { answers[1] = reporters[1]->Post(reporter_doors[1], "/chat", report); });
  first.join();
  second.join();
  int relayed = 0;
  for (int i = 0; i < 2; ++i) {
    if (answers[i].body.find("form_close") == std::string::npos) continue;
    ++relayed;
    HttpReply saved = reporters[i]->Relay(doors.Next(), answers[i], "form_close");
    EXPECT_NE(saved.body.find("DISPLAY_LIST"), std::string::npos) << saved.body;
  }
  EXPECT_EQ(relayed, 1) << "only one report finds bo still there";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 5"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_USER = " + silent), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 2) << "ann and cy stay";
  ExpectEveryHostAnswered(route);
}

TEST_P(SeveralHostsChatTest, ASessionMadeOnOneHostOpensTheWindowOnEveryHost) { SessionOnEveryHost(Route::kHostByHost); }
TEST_P(SeveralHostsChatTest, ASessionMadeThroughTheProxyOpensTheWindowThroughIt) {
  SessionOnEveryHost(Route::kThroughTheProxy);
}

TEST_P(SeveralHostsChatTest, AMessageSavedOnOneHostIsListedByTheOthersWithinOneRefresh) {
  MessageOnEveryHost(Route::kHostByHost);
}
TEST_P(SeveralHostsChatTest, AMessageSavedThroughTheProxyIsListedThroughItWithinOneRefresh) {
  MessageOnEveryHost(Route::kThroughTheProxy);
}

TEST_P(SeveralHostsChatTest, PauseComeBackAndQuitTakeTheirStepsOnDifferentHosts) {
  PauseComeBackAndQuit(Route::kHostByHost);
}
TEST_P(SeveralHostsChatTest, PauseComeBackAndQuitTakeTheirStepsThroughTheProxy) {
  PauseComeBackAndQuit(Route::kThroughTheProxy);
}

TEST_P(SeveralHostsChatTest, ATimeOutReportedByTwoHostsAtOnceIsRecordedOnce) {
  TimeOutReportedTwice(Route::kHostByHost);
}
TEST_P(SeveralHostsChatTest, ATimeOutReportedTwiceThroughTheProxyIsRecordedOnce) {
  TimeOutReportedTwice(Route::kThroughTheProxy);
}

// A message removed beside the hosts (`corvalo messages ROOM remove`) leaves
// the window on every host within one refresh: each heartbeat tells it to
// reload its list, and the list no longer shows it.
TEST_P(SeveralHostsChatTest, ARemovedMessageLeavesTheWindowOnEveryHostWithinOneRefresh) {
  constexpr int kRefreshMs = 2000;
  StartSite("[chat]\nRefreshRate = " + std::to_string(kRefreshMs) + "\n");
  Doors doors(Route::kHostByHost);
  auto ann = Enter("ann", doors);
  HttpReply entry;
  auto bo = Enter("bo", doors, &entry);
  std::string index = "-1";
  for (const auto& [name, value] : FieldsOf(entry.body, "REDIRECT_FRAME")) {
    if (name == "ID_CHAT_INDEX") index = value;
  }
  const testing::FormFields heartbeat = {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", index}};
  const testing::FormFields list = {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", index}};
  ann->Post(doors.At(0), "/chat",
            {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", "1"}, {"message", "rude"}, {"recipient", "-1"}});
  const int32_t rude = Scalar("SELECT ID_CHAT FROM CHAT WHERE TEXT = 'rude'");
  // bo's window has read the room, message and all, on every host.
  for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) {
    bo->Post(doors.At(host), "/chat", heartbeat);
    ASSERT_NE(bo->Post(doors.At(host), "/chat", list).body.find("rude"), std::string::npos) << "host " << host;
  }
  ASSERT_EQ(testing::RunCorvalo("messages --db " + testing::ShellQuoted(connect_string()) + " 1 remove " +
                                std::to_string(rude))
                .status,
            0);
  for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefreshMs);
    std::string beat;
    while ((beat = bo->Post(doors.At(host), "/chat", heartbeat).body).find(".value!='1'") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(beat.find(".value!='1'"), std::string::npos) << "host " << host << " did not tell of the removal";
    const std::string shown = bo->Post(doors.At(host), "/chat", list).body;
    EXPECT_EQ(shown.find("rude"), std::string::npos) << "host " << host;
    EXPECT_NE(shown.find("name='LAST_EDIT' value=1>"), std::string::npos) << "host " << host;
  }
}

// A pushed window's stream through the proxy hears a message saved on each
// host, as it is saved, and comes back after a dropped connection through the
// proxy (to whichever host) with nothing missed or doubled.
TEST_P(SeveralHostsChatTest, AStreamThroughTheProxyHearsEveryHost) {
  StartSite();
  testing::HttpClient ann(site().proxy_port());
  ASSERT_EQ(ann.Post("/login", {{"UserName", "ann"}}).status, 303);
  ASSERT_EQ(ann.PostJson("/room/1/enter", "{}").status, 200);
  testing::HttpClient bo(site().host_port(0));
  ASSERT_EQ(bo.Post("/login", {{"UserName", "bo"}}).status, 303);
  ASSERT_EQ(bo.PostJson("/room/1/enter", "{}").status, 200);
  auto post_on = [&](size_t host, const std::string& text) {
    testing::HttpClient on(site().host_port(host));
    on.SetCookie(bo.cookie());
    const HttpReply posted = on.PostJson("/room/1/messages", "{\"text\":\"" + text + "\"}");
    EXPECT_EQ(posted.status, 201) << posted.body;
    return posted.body.substr(posted.body.find("\"id\":") + 5, posted.body.find('}') - posted.body.find("\"id\":") - 5);
  };
  // The numbers of the chat frames that come, until `count` or a quiet second.
  auto chat_ids = [](testing::EventStream& stream, size_t count) {
    std::vector<std::string> ids;
    while (ids.size() < count) {
      std::optional<testing::StreamFrame> frame = stream.NextOf("chat", std::chrono::milliseconds(2000));
      if (!frame) break;
      ids.push_back(frame->id);
    }
    return ids;
  };
  std::vector<std::string> sent;
  std::string seen;
  {
    testing::EventStream stream(site().proxy_port(), "/room/1/events", ann.cookie());
    ASSERT_EQ(stream.status(), 200) << stream.head() << site().proxy_log();
    for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) {
      sent.push_back(post_on(host, "from host " + std::to_string(host)));
      EXPECT_EQ(chat_ids(stream, 1), std::vector<std::string>{sent.back()}) << "host " << host;
    }
    seen = sent.back();
  }
  for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) sent.push_back(post_on(host, "while away"));
  testing::EventStream again(site().proxy_port(), "/room/1/events", ann.cookie(), seen);
  ASSERT_EQ(again.status(), 200) << again.head();
  EXPECT_EQ(chat_ids(again, 4), std::vector<std::string>(sent.end() - 3, sent.end()));
}

// The proxy hands the host the Host the visitor named (the cross-site check
// compares Origin with it) and its own X-Forwarded-Proto in place of one the
// visitor sent; a host believes that header from the trusted proxy's address.
TEST_P(SeveralHostsChatTest, TheProxyPassesOnWhatTheHostsJudgeARequestBy) {
  StartSite();
  const std::string proxy = "127.0.0.1:" + std::to_string(site().proxy_port());
  struct Case {
    const char* what;
    size_t door;
    std::string origin;
    const char* forwarded_proto;
    int status;
    bool secure;
  } cases[] = {
      {"the proxy's own address as Origin", SeveralHosts::kProxy, "http://" + proxy, "", 303, false},
      {"another site as Origin", SeveralHosts::kProxy, "http://elsewhere.example", "", 403, false},
      {"https claimed by the visitor", SeveralHosts::kProxy, "https://" + proxy, "https", 403, false},
      {"https claimed by the visitor, no Origin", SeveralHosts::kProxy, "", "https", 303, false},
      {"https told by a trusted peer", 0, "", "https", 303, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteVisitor visitor(site());
    visitor.SetHeader("Origin", c.origin);
    visitor.SetHeader("X-Forwarded-Proto", c.forwarded_proto);
    HttpReply login = visitor.Post(c.door, "/login", {{"UserName", "ann"}});
    EXPECT_EQ(login.status, c.status) << login.body;
    if (c.status != 303) continue;
    ASSERT_EQ(login.set_cookies.size(), 1u);
    EXPECT_EQ(login.set_cookies[0].find("; Secure") != std::string::npos, c.secure) << login.set_cookies[0];
  }
}

// With trusted_user_header on, a visitor's own X-Remote-User does not reach
// the hosts through the proxy, which clears it; from the trusted address
// straight to a host it names the visitor.
TEST_P(SeveralHostsChatTest, TheProxyDropsAVisitorsOwnUserHeader) {
  StartSite("trusted_user_header = X-Remote-User\n");
  struct Case {
    size_t door;
    bool signed_in;
  } cases[] = {{SeveralHosts::kProxy, false}, {SeveralHosts::kProxy, false} /* the next host */, {0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.door);
    SiteVisitor visitor(site());
    visitor.SetHeader("X-Remote-User", "forged");
    HttpReply lobby = visitor.Get(c.door, "/");
    EXPECT_EQ(lobby.status, c.signed_in ? 303 : 200) << lobby.body;
    EXPECT_EQ(visitor.has_session(), c.signed_in);
  }
}

// A failed admin login from one address locks that address out of the
// administration on every host, not only on the host that saw it; through
// the proxy too, which names the visitor's address to the hosts; another
// address stays free to try.
TEST_P(SeveralHostsChatTest, ABanMadeBesideOneHostHoldsOnEveryHost) {
  StartSite();
  Doors doors(Route::kHostByHost);
  auto ann = Enter("ann", doors);
  const testing::CommandResult ban =
      testing::RunCorvalo("bans --db " + testing::ShellQuoted(connect_string()) + " add name ann --reason spam");
  ASSERT_EQ(ban.status, 0) << ban.output;
  // Her next heartbeat, on another host, puts her out of the room.
  HttpReply sync = ann->Post(1, "/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}});
  EXPECT_EQ(sync.body.find("DISPLAY_LIST"), std::string::npos) << sync.body;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 0);
  for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) {
    SiteVisitor again(site());
    EXPECT_EQ(again.Post(host, "/login", {{"UserName", "ann"}}).status, 403) << "host " << host;
  }
}

TEST_P(SeveralHostsChatTest, AFailedAdminLoginLocksTheAddressOutOnEveryHost) {
  constexpr const char* kPassword = "correct horse";
  StartSite("admin_password_hash = " + admin::HashPassword(kPassword, 1000) + "\n");
  auto csrf_of = [](const HttpReply& page) {
    std::smatch match;
    return std::regex_search(page.body, match, std::regex("name=\"csrf\" value=\"([^\"]+)\"")) ? std::string(match[1])
                                                                                               : std::string();
  };
  // Straight to a host as from a proxy: the peer is trusted, so is the header.
  SiteVisitor guesser(site());
  guesser.SetHeader("X-Forwarded-For", "203.0.113.7");
  const std::string csrf = csrf_of(guesser.Get(0, "/admin"));
  ASSERT_FALSE(csrf.empty());
  EXPECT_EQ(guesser.Post(0, "/admin", {{"action", "login"}, {"csrf", csrf}, {"password", "guess"}}).status, 403);
  // The lock-out lasts a second; these tries come within it. Wrong ones: a
  // login would change the cookie the form token is tied to.
  for (size_t door :
       {size_t{0}, size_t{1}, size_t{2}, SeveralHosts::kProxy, SeveralHosts::kProxy, SeveralHosts::kProxy}) {
    SCOPED_TRACE("door " + std::to_string(door));
    HttpReply next = guesser.Post(door, "/admin", {{"action", "login"}, {"csrf", csrf}, {"password", "guess again"}});
    EXPECT_EQ(next.status, 429) << next.body;
  }
  SiteVisitor neighbour(site());
  neighbour.SetHeader("X-Forwarded-For", "203.0.113.8");
  const std::string other_csrf = csrf_of(neighbour.Get(SeveralHosts::kProxy, "/admin"));
  EXPECT_EQ(
      neighbour.Post(SeveralHosts::kProxy, "/admin", {{"action", "login"}, {"csrf", other_csrf}, {"password", "x"}})
          .status,
      403);
}

// Hosts started together on a new database each lay out the tables at
// start (`serve` does what `init-db` does); each must succeed, whichever
// comes first.
TEST_P(SeveralHostsChatTest, HostsLayingOutANewDatabaseAtOnceAllSucceed) {
  testing::CommandResult results[SeveralHosts::kHostCount];
  std::vector<std::thread> hosts;
  // The connection string holds single quotes and no character special inside double ones.
  const std::string command = "init-db --db \"" + connect_string() + "\"";
  for (testing::CommandResult& result : results) hosts.emplace_back([&] { result = testing::RunCorvalo(command); });
  for (std::thread& host : hosts) host.join();
  for (const testing::CommandResult& result : results) EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0) << "the tables are there";
}

CORVALO_INSTANTIATE_SEVERAL_HOSTS_TEST(SeveralHostsChatTest);

}  // namespace
}  // namespace corvalo
