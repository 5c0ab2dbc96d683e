// Guards the pushed window's requests against a running `corvalo serve`, on
// both engines: the stream resumes without a gap or a duplicate after a
// reconnection and after a host restart, a removal and a message saved on
// another host reach an open stream, a quit, a ban, a logout and the room's
// removal end it, a closed stream leaves the room after its grace, and the
// JSON requests refuse what they must with the status and text they promise.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/event_stream.h"
#include "support/http_client.h"
#include "support/run_command.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using namespace std::chrono_literals;
using testing::EventStream;
using testing::HttpClient;
using testing::HttpReply;
using testing::StreamFrame;

// The first number after "name": in a JSON text, -1 when none.
int32_t JsonNumber(const std::string& json, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(json, match, std::regex("\"" + name + "\":(-?\\d+)"))) return -1;
  return std::stoi(match[1]);
}

class PushedWindowTest : public testing::ServedTest {
 protected:
  void Start(const std::string& config = "") {
    config_ = config;
    ServedTest::Start(config);
  }
  void Restart() { ServedTest::Start(config_); }
  // A visitor logged in and entered into room 1 by the JSON request.
  std::unique_ptr<HttpClient> Enter(const std::string& name, uint16_t port = 0) {
    auto client = std::make_unique<HttpClient>(port != 0 ? port : server_->port());
    EXPECT_EQ(client->Post("/login", {{"UserName", name}}).status, 303);
    HttpReply entered = client->PostJson("/room/1/enter", "{}");
    EXPECT_EQ(entered.status, 200) << entered.body;
    EXPECT_NE(entered.body.find("\"ok\":true"), std::string::npos) << entered.body;
    return client;
  }
  int32_t Post(HttpClient& client, const std::string& text) {
    HttpReply posted = client.PostJson("/room/1/messages", "{\"text\":\"" + text + "\",\"to\":null,\"icon\":null}");
    EXPECT_EQ(posted.status, 201) << posted.body;
    return JsonNumber(posted.body, "id");
  }
  std::unique_ptr<EventStream> Open(HttpClient& client, const std::string& query = "",
                                    const std::string& last_event_id = "", uint16_t port = 0) {
    auto stream = std::make_unique<EventStream>(port != 0 ? port : server_->port(), "/room/1/events" + query,
                                                client.cookie(), last_event_id);
    EXPECT_EQ(stream->status(), 200) << stream->head();
    std::optional<StreamFrame> hello = stream->Next();
    EXPECT_TRUE(hello && hello->event == "hello") << (hello ? hello->event : "nothing");
    return stream;
  }
  // The numbers of the chat frames that come within `limit`, until `count`.
  static std::vector<int32_t> ChatIds(EventStream& stream, size_t count, std::chrono::milliseconds limit = 5000ms) {
    std::vector<int32_t> ids;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ids.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      std::optional<StreamFrame> frame = stream.NextOf("chat", left);
      if (!frame) break;
      EXPECT_EQ(frame->id, std::to_string(JsonNumber(frame->data, "id")));
      ids.push_back(std::stoi(frame->id));
    }
    return ids;
  }
  int32_t PresentCount(const std::string& name) {
    return Scalar(
        "SELECT COUNT(*) FROM ROOM_CHATUSER JOIN USERS ON USERS.ID_USER = ROOM_CHATUSER.ID_USER"
        " WHERE USERNAME = '" +
        name + "'");
  }

  std::string config_;
};

TEST_P(PushedWindowTest, StreamResumesWithoutGapOrDuplicate) {
  Start();
  auto ann = Enter("ann");
  auto bo = Enter("bo");
  const std::string ann_cookie = ann->cookie();
  const std::string bo_cookie = bo->cookie();
  std::vector<int32_t> sent;
  int32_t seen = 0;
  {
    auto stream = Open(*ann, "?after=" + std::to_string(JsonNumber(ann->PostJson("/room/1/enter", "{}").body, "last")));
    for (int k = 0; k < 3; ++k) sent.push_back(Post(*bo, "first " + std::to_string(k)));
    EXPECT_EQ(ChatIds(*stream, 3), sent);
    seen = sent.back();
  }
  // Saved while ann's stream was away; EventSource comes back with Last-Event-ID.
  for (int k = 0; k < 2; ++k) sent.push_back(Post(*bo, "while away " + std::to_string(k)));
  {
    auto stream = Open(*ann, "?after=0", std::to_string(seen));
    EXPECT_EQ(ChatIds(*stream, 3, 1500ms), std::vector<int32_t>(sent.end() - 2, sent.end()))
        << "from Last-Event-ID, which wins over ?after";
    seen = sent.back();
  }
  // The host restarts between two connections; what was saved meanwhile comes once.
  Restart();
  HttpClient bo_again(server_->port());
  bo_again.SetCookie(bo_cookie);
  sent.push_back(Post(bo_again, "after the restart"));
  HttpClient ann_again(server_->port());
  ann_again.SetCookie(ann_cookie);
  auto stream = Open(ann_again, "", std::to_string(seen));
  sent.push_back(Post(bo_again, "live again"));
  EXPECT_EQ(ChatIds(*stream, 3, 1500ms), std::vector<int32_t>(sent.end() - 2, sent.end()));
  EXPECT_EQ(PresentCount("ann"), 1) << "reconnections within the grace keep ann in the room";
}

TEST_P(PushedWindowTest, PrivateMessagesReachTheirTwoVisitorsOnly) {
  Start();
  auto ann = Enter("ann");
  auto bo = Enter("bo");
  auto cy = Enter("cy");
  auto to_ann = Open(*ann);
  auto to_bo = Open(*bo);
  auto to_cy = Open(*cy);
  const std::string me = ann->PostJson("/room/1/enter", "{}").body;
  const int32_t ann_number = std::stoi(std::regex_replace(me, std::regex(".*\"me\":\\{\"id\":(\\d+).*"), "$1"));
  HttpReply posted =
      bo->PostJson("/room/1/messages", "{\"text\":\"psst\",\"to\":" + std::to_string(ann_number) + ",\"icon\":null}");
  ASSERT_EQ(posted.status, 201) << posted.body;
  const int32_t secret = JsonNumber(posted.body, "id");
  const int32_t open = Post(*cy, "hello all");
  EXPECT_EQ(ChatIds(*to_ann, 2), (std::vector<int32_t>{secret, open}));
  EXPECT_EQ(ChatIds(*to_bo, 2), (std::vector<int32_t>{secret, open}));
  EXPECT_EQ(ChatIds(*to_cy, 1), (std::vector<int32_t>{open}));
}

TEST_P(PushedWindowTest, RemovalReachesAnOpenStream) {
  Start();
  auto ann = Enter("ann");
  auto stream = Open(*ann);
  const int32_t id = Post(*ann, "a slip");
  ASSERT_EQ(ChatIds(*stream, 1), std::vector<int32_t>{id});
  testing::CommandResult removed = testing::RunCorvalo("messages --db " + testing::ShellQuoted(connect_string()) +
                                                       " 1 remove " + std::to_string(id));
  ASSERT_EQ(removed.status, 0) << removed.output;
  std::optional<StreamFrame> gone = stream->NextOf("remove");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->data, "{\"id\":" + std::to_string(id) + "}");
}

TEST_P(PushedWindowTest, QuitBanLogoutAndRemovalEndTheStream) {
  Start();
  struct Case {
    std::string how;
    std::string reason;
  };
  // The room's removal comes last: the others enter room 1.
  for (const Case& c :
       {Case{"quit", "quit"}, Case{"ban", "banned"}, Case{"logout", "signed_out"}, Case{"removal", "room_removed"}}) {
    SCOPED_TRACE(c.how);
    const std::string name = "v" + c.how;
    auto visitor = Enter(name);
    auto stream = Open(*visitor);
    if (c.how == "quit") {
      EXPECT_EQ(visitor->PostJson("/room/1/quit", "{}").status, 200);
    } else if (c.how == "ban") {
      testing::CommandResult banned =
          testing::RunCorvalo("bans --db " + testing::ShellQuoted(connect_string()) + " add name " + name);
      ASSERT_EQ(banned.status, 0) << banned.output;
    } else if (c.how == "logout") {
      EXPECT_EQ(visitor->Post("/logout", {}).status, 303);
    } else {
      testing::CommandResult removed =
          testing::RunCorvalo("rooms --db " + testing::ShellQuoted(connect_string()) + " remove 1");
      ASSERT_EQ(removed.status, 0) << removed.output;
    }
    std::optional<StreamFrame> end = stream->NextOf("end");
    ASSERT_TRUE(end) << "no end frame";
    EXPECT_EQ(end->data, "{\"reason\":\"" + c.reason + "\"}");
    EXPECT_TRUE(stream->ClosedWithin(2000ms));
    EXPECT_EQ(PresentCount(name), 0);
  }
}

TEST_P(PushedWindowTest, AClosedStreamLeavesTheRoomWithinTenSeconds) {
  Start();
  auto ann = Enter("ann");
  auto bo = Enter("bo");
  auto watching = Open(*bo);
  Open(*ann).reset();  // the tab is closed
  const auto closed = std::chrono::steady_clock::now();
  while (PresentCount("ann") != 0 && std::chrono::steady_clock::now() - closed < 10s)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(PresentCount("ann"), 0) << "ann is still in the room 10 s after its stream closed";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 2 AND TEXT = 'ann left the room.'"), 1);
  // bo's stream hears the leave.
  bool heard = false;
  while (std::optional<StreamFrame> frame = watching->NextOf("chat", 2000ms)) {
    heard = heard || frame->data.find("\"kind\":\"leave\"") != std::string::npos;
    if (heard) break;
  }
  EXPECT_TRUE(heard);
}

TEST_P(PushedWindowTest, AMessageSavedOnOneHostReachesAStreamOnAnother) {
  Start();
  testing::ServerProcess other(connect_string(), "");
  auto ann = Enter("ann");
  auto bo = Enter("bo", other.port());
  auto stream = Open(*bo, "", "", other.port());
  const auto saved = std::chrono::steady_clock::now();
  const int32_t id = Post(*ann, "from the first host");
  EXPECT_EQ(ChatIds(*stream, 1, 2000ms), std::vector<int32_t>{id});
  EXPECT_LT(std::chrono::steady_clock::now() - saved, 1000ms);
}

// An open stream is its visitor's heartbeat: past the time-out, a frameset
// visitor's heartbeat does not report the pushed visitor gone.
TEST_P(PushedWindowTest, AnOpenStreamKeepsItsVisitorFromTimingOut) {
  Start("[chat]\nUserTimeOut = 4\n");
  auto ann = Enter("ann");
  auto bo = testing::VisitorInRoom(server_->port(), "bo");
  const std::string ann_id = std::to_string(Scalar("SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'"));
  auto stream = Open(*ann);
  std::this_thread::sleep_for(7s);
  HttpReply sync = bo->Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "-1"}});
  EXPECT_NE(sync.body.find("FormAutoRefresh"), std::string::npos) << sync.body;
  EXPECT_EQ(sync.body.find("form_quit.ID_USER.value='" + ann_id + "'"), std::string::npos)
      << "ann's stream keeps her present: " << sync.body;
  EXPECT_EQ(PresentCount("ann"), 1);
}

// Two windows of one visitor on two hosts: closing one leaves the visitor in
// the room while the other is open, and closing that one too leaves it.
TEST_P(PushedWindowTest, AVisitorStaysWhileAStreamOnAnotherHostIsOpen) {
  Start();
  testing::ServerProcess other(connect_string(), "");
  auto ann = Enter("ann");
  HttpClient ann_elsewhere(other.port());
  ann_elsewhere.SetCookie(ann->cookie());
  auto kept = Open(ann_elsewhere, "", "", other.port());
  Open(*ann).reset();
  std::this_thread::sleep_for(7s);
  EXPECT_EQ(PresentCount("ann"), 1) << "the stream on the other host keeps ann in the room";
  EXPECT_FALSE(kept->NextOf("end", 100ms)) << "and stays open";
  kept.reset();
  const auto closed = std::chrono::steady_clock::now();
  while (PresentCount("ann") != 0 && std::chrono::steady_clock::now() - closed < 10s)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(PresentCount("ann"), 0);
}

TEST_P(PushedWindowTest, JsonRequestsRefuseWithTheirStatusAndText) {
  Start("[chat]\nMaxMsgSize = 10\n[limits]\nmessages = 2\nper_seconds = 60\n");
  auto ann = Enter("ann");
  HttpClient stranger(server_->port());
  HttpClient outsider(server_->port());
  ASSERT_EQ(outsider.Post("/login", {{"UserName", "out"}}).status, 303);
  struct Case {
    std::string what;
    HttpClient* client;
    std::string target;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"malformed body", ann.get(), "/room/1/messages", "{\"text\":", 400},
      {"not an object", ann.get(), "/room/1/messages", "[1]", 400},
      {"text missing", ann.get(), "/room/1/messages", "{\"to\":null}", 400},
      {"a recipient that is no number", ann.get(), "/room/1/messages", "{\"text\":\"hi\",\"to\":\"x\"}", 400},
      {"no session", &stranger, "/room/1/messages", "{\"text\":\"hi\"}", 401},
      {"unknown room", ann.get(), "/room/99/enter", "{}", 404},
      {"not entered", &outsider, "/room/1/messages", "{\"text\":\"hi\"}", 409},
      {"not entered, break", &outsider, "/room/1/break", "{}", 409},
      {"too long", ann.get(), "/room/1/messages", "{\"text\":\"12345678901\"}", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = c.client->PostJson(c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.content_type, "application/json; charset=utf-8");
    EXPECT_NE(reply.body.find("\"ok\":false,\"error\":\""), std::string::npos) << reply.body;
  }
  // A browser's request from another site changes nothing.
  ann->SetHeader("Sec-Fetch-Site", "cross-site");
  EXPECT_EQ(ann->PostJson("/room/1/messages", "{\"text\":\"hi\"}").status, 403);
  ann->SetHeader("Sec-Fetch-Site", "");
  // A body that is not JSON.
  EXPECT_EQ(ann->Post("/room/1/messages", {{"text", "hi"}}).status, 415);
  // The stream needs an entered visitor.
  EventStream refused(server_->port(), "/room/1/events", outsider.cookie());
  EXPECT_EQ(refused.status(), 409) << refused.head();
  // Within the limit, then limited.
  EXPECT_EQ(Post(*ann, "one") > 0, true);
  EXPECT_EQ(Post(*ann, "two") > 0, true);
  HttpReply limited = ann->PostJson("/room/1/messages", "{\"text\":\"three\"}");
  EXPECT_EQ(limited.status, 429) << limited.body;
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE TEXT IN ('12345678901', 'three', 'hi')"), 0);
}

// The history reads its query as a form: values decoded ('+' a blank),
// refused when they are not what they name.
TEST_P(PushedWindowTest, HistoryReadsItsQuery) {
  Start();
  auto ann = Enter("ann");
  Post(*ann, "one");
  const int32_t two = Post(*ann, "two");
  Post(*ann, "h\xC3\xA9llo world");
  const auto text = [](const std::string& t) { return "\"text\":\"" + t + "\""; };
  const struct {
    std::string query;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
    std::string more;
  } cases[] = {
      {"?limit=1", {"h\xC3\xA9llo world"}, {"one", "two"}, "true"},
      {"?before=" + std::to_string(two) + "&limit=5", {"one"}, {"two", "h\xC3\xA9llo world"}, "false"},
      {"?search=H%C3%A9llo+W", {"h\xC3\xA9llo world"}, {"one", "two"}, "false"},
      {"?limit=&search=tw", {"two"}, {"one"}, "false"},
  };
  for (const auto& c : cases) {
    HttpReply reply = ann->Get("/room/1/history" + c.query);
    ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.body;
    for (const std::string& t : c.shown) EXPECT_NE(reply.body.find(text(t)), std::string::npos) << c.query << " " << t;
    for (const std::string& t : c.hidden) EXPECT_EQ(reply.body.find(text(t)), std::string::npos) << c.query << " " << t;
    EXPECT_NE(reply.body.find("\"more\":" + c.more + "}"), std::string::npos) << c.query << ": " << reply.body;
  }
  for (const char* refused : {"?limit=0", "?limit=101", "?before=x", "?search=%FF"}) {
    EXPECT_EQ(ann->Get(std::string("/room/1/history") + refused).status, 400) << refused;
  }
}

// The window's page of a room that is not there, or of no room at all, is a
// short page that says so; a visitor not logged in goes to the lobby first.
TEST_P(PushedWindowTest, APageOfNoRoomSaysSo) {
  Start();
  EXPECT_EQ(HttpClient(server_->port()).Get("/room/99").status, 303);
  auto ann = testing::LoggedInVisitor(server_->port(), "ann");
  const std::string head =
      "<!DOCTYPE html>\r\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvalo</title></head><body><p>";
  const struct {
    const char* target;
    std::string paragraph;
  } cases[] = {
      {"/room/99", "There is no such room. <a href=\"/\">Back to the lobby</a>"},
      {"/room/0", "There is no such room."},
      {"/room/x", "There is no such room."},
  };
  for (const auto& c : cases) {
    HttpReply reply = ann->Get(c.target);
    EXPECT_EQ(reply.status, 404) << c.target;
    EXPECT_EQ(reply.body, head + c.paragraph + "</p></body></html>\r\n") << c.target;
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(PushedWindowTest);

}  // namespace
}  // namespace corvalo
