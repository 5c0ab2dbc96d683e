// Guards a site whose PostgreSQL primary dies: three hosts behind nginx on a
// primary and its synchronous streaming standby, named together in the
// hosts' string; windows chat through the proxy (heartbeats and saves) while
// the primary is killed with SIGKILL and the standby is promoted, as a
// failover manager would. Every acknowledged message is on the new primary
// once, /readyz says 503 while no server takes writes, every window beats
// again, and a message saved after the failover reaches every window, a
// pushed window's stream on each host among them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/event_stream.h"
#include "support/http_client.h"
#include "support/several_hosts.h"
#include "support/streaming_pair.h"

namespace corvalo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::EventStream;
using testing::FieldsOf;
using testing::FormFields;
using testing::HttpClient;
using testing::HttpReply;
using testing::SeveralHosts;
using testing::SiteVisitor;

constexpr int kWindows = 6;

// A heartbeat that read the room: it tells the window the room's newest
// event. One that could not read the database answers its polling form only.
bool Beats(const HttpReply& reply) {
  return reply.status == 200 && reply.body.find("LAST_ID_CHAT<") != std::string::npos;
}

int32_t NewestInHeartbeat(const std::string& sync) {
  std::smatch match;
  if (!std::regex_search(sync, match, std::regex("LAST_ID_CHAT<(\\d+) "))) return -1;
  return std::stoi(match[1]);
}

int ReadyzStatus(uint16_t port) {
  try {
    HttpClient client(port);
    return client.Get("/readyz").status;
  } catch (const std::exception&) {
    return 0;
  }
}

// One chatting window: its visitor, its heartbeat and its list.
struct Window {
  std::string name;
  std::unique_ptr<SiteVisitor> visitor;
  FormFields heartbeat;
  FormFields list;
};

// A pushed window on one host: its visitor, its stream, and the texts of
// the chat frames it was sent. Its stream is opened again with the last
// number it saw whenever the host ends it, as the page's EventSource does.
struct PushedWindow {
  std::unique_ptr<HttpClient> client;
  uint16_t port = 0;
  std::unique_ptr<EventStream> stream;
  std::string last_id;
  std::vector<std::string> texts;
  std::set<std::string> ids;
  int duplicates = 0;

  void Open() { stream = std::make_unique<EventStream>(port, "/room/1/events", client->cookie(), last_id); }
  // Reads what has come until `text` is among it or the time is out.
  bool ReadUntil(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (!stream || stream->status() != 200 || stream->ClosedWithin(0ms)) {
        std::this_thread::sleep_for(200ms);
        Open();
        continue;
      }
      std::optional<testing::StreamFrame> frame = stream->NextOf("chat", 500ms);
      if (!frame) continue;
      if (!ids.insert(frame->id).second) ++duplicates;
      last_id = frame->id;
      std::smatch match;
      if (std::regex_search(frame->data, match, std::regex("\"text\":\"([^\"]*)\""))) texts.push_back(match[1]);
      if (!texts.empty() && texts.back() == text) return true;
    }
    return false;
  }
};

// What the windows saw while chatting, shared by their threads.
struct Conversation {
  std::mutex mutex;
  std::vector<std::string> acknowledged;  // texts whose save answered without a refusal
  std::map<std::string, Clock::time_point> last_beat;
  std::atomic<bool> stop{false};
};

TEST(FailoverTest, TheSiteFollowsTheStandbyPromotedAfterThePrimaryIsKilled) {
  testing::StreamingPair pair;
  // Every window posts from the one loopback address.
  SeveralHosts site(pair.connect_string(),
                    "[chat]\nRefreshRate = 1000\n[limits]\nmessages = 0\nmessages_per_address = 0\n");
  std::vector<Window> windows;
  for (int i = 0; i < kWindows; ++i) {
    Window window;
    window.name = "visitor" + std::to_string(i);
    window.visitor = std::make_unique<SiteVisitor>(site);
    ASSERT_EQ(window.visitor->Post(SeveralHosts::kProxy, "/login", {{"UserName", window.name}}).status, 303);
    HttpReply entry = window.visitor->Get(SeveralHosts::kProxy, "/chat?room=1");
    std::string index = "-1";
    for (const auto& [field, value] : FieldsOf(entry.body, "REDIRECT_FRAME")) {
      if (field == "ID_CHAT_INDEX") index = value;
    }
    ASSERT_NE(entry.body.find("REDIRECT_FRAME"), std::string::npos) << window.name << " did not enter: " << entry.body;
    window.heartbeat = {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", index}};
    window.list = {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", index}};
    windows.push_back(std::move(window));
  }

  // A pushed window on each host, entered before the conversation starts.
  std::vector<PushedWindow> pushed(SeveralHosts::kHostCount);
  for (size_t host = 0; host < pushed.size(); ++host) {
    PushedWindow& window = pushed[host];
    window.port = site.host_port(host);
    window.client = std::make_unique<HttpClient>(window.port);
    ASSERT_EQ(window.client->Post("/login", {{"UserName", "pushed" + std::to_string(host)}}).status, 303);
    ASSERT_EQ(window.client->PostJson("/room/1/enter", "{}").status, 200);
    window.Open();
    ASSERT_EQ(window.stream->status(), 200) << window.stream->head();
  }

  // Each window beats every 200 ms and saves a message every third beat,
  // all through the proxy, until told to stop.
  Conversation talk;
  std::vector<std::thread> threads;
  for (Window& window : windows) {
    threads.emplace_back([&window, &talk] {
      for (int beat = 0; !talk.stop; ++beat) {
        if (Beats(window.visitor->Post(SeveralHosts::kProxy, "/chat", window.heartbeat))) {
          std::lock_guard lock(talk.mutex);
          talk.last_beat[window.name] = Clock::now();
        }
        if (beat % 3 == 0) {
          const std::string text = window.name + " says " + std::to_string(beat);
          HttpReply saved = window.visitor->Post(
              SeveralHosts::kProxy, "/chat",
              {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", "1"}, {"message", text}, {"recipient", "-1"}});
          if (saved.status == 200 && saved.body.find("alert(") == std::string::npos &&
              saved.body.find("DISPLAY_LIST") != std::string::npos) {
            std::lock_guard lock(talk.mutex);
            talk.acknowledged.push_back(text);
          }
        }
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  auto stop_talking = [&] {
    talk.stop = true;
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  };

  std::this_thread::sleep_for(2s);
  size_t acknowledged_before = 0;
  {
    std::lock_guard lock(talk.mutex);
    acknowledged_before = talk.acknowledged.size();
  }
  EXPECT_GT(acknowledged_before, 0u) << "the windows chat before the failover";

  pair.KillPrimary();
  // With no server that takes writes, no host is ready.
  for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) {
    const auto deadline = Clock::now() + 5s;
    int status = 0;
    while ((status = ReadyzStatus(site.host_port(host))) != 503 && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 503) << "host " << host << " while no primary answers";
  }
  std::this_thread::sleep_for(1s);
  pair.PromoteStandby();
  const Clock::time_point promoted = Clock::now();

  // Every window beats again, within 10 s of the promotion.
  std::set<std::string> beating;
  const auto beat_deadline = promoted + 10s;
  while (beating.size() < windows.size() && Clock::now() < beat_deadline) {
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(talk.mutex);
    for (const auto& [name, when] : talk.last_beat) {
      if (when > promoted) beating.insert(name);
    }
  }
  EXPECT_EQ(beating.size(), windows.size()) << "windows beating again after the promotion";
  for (size_t host = 0; host < SeveralHosts::kHostCount; ++host) {
    EXPECT_EQ(ReadyzStatus(site.host_port(host)), 200) << "host " << host << " on the new primary";
  }
  // The conversation goes on for a moment on the new primary.
  std::this_thread::sleep_for(1s);
  stop_talking();

  // A message after the failover reaches every window: its heartbeat tells
  // of it and its list shows it, whichever host answers.
  const std::string after = "after the failover";
  HttpReply saved =
      windows[0].visitor->Post(SeveralHosts::kProxy, "/chat",
                               {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", "1"}, {"message", after}, {"recipient", "-1"}});
  EXPECT_EQ(saved.body.find("alert("), std::string::npos) << saved.body;
  const std::string number_text =
      pair.Psql(pair.standby_port(), "SELECT ID_CHAT FROM CHAT WHERE TEXT = '" + after + "'");
  ASSERT_FALSE(number_text.empty()) << "the message after the failover is stored";
  const int32_t number = std::stoi(number_text);
  for (Window& window : windows) {
    SCOPED_TRACE(window.name);
    const auto deadline = Clock::now() + 3s;
    int32_t newest = -1;
    bool listed = false;
    while (Clock::now() < deadline) {
      newest = NewestInHeartbeat(window.visitor->Post(SeveralHosts::kProxy, "/chat", window.heartbeat).body);
      listed = window.visitor->Post(SeveralHosts::kProxy, "/chat", window.list).body.find(after) != std::string::npos;
      if (newest >= number && listed) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(newest, number);
    EXPECT_TRUE(listed);
  }

  // The pushed windows hear it too, and every acknowledged message before
  // it, once each: their streams were ended or kept across the failover, and
  // each one opened again resumes where it was.
  for (size_t host = 0; host < pushed.size(); ++host) {
    SCOPED_TRACE("pushed window on host " + std::to_string(host));
    PushedWindow& window = pushed[host];
    EXPECT_TRUE(window.ReadUntil(after, 15s)) << "heard " << window.texts.size() << " messages";
    EXPECT_EQ(window.duplicates, 0);
    const std::set<std::string> heard(window.texts.begin(), window.texts.end());
    std::lock_guard lock(talk.mutex);
    for (const std::string& text : talk.acknowledged) EXPECT_EQ(heard.count(text), 1u) << text;
  }

  // Every message acknowledged, before or after the kill, is there once;
  // and none twice, whatever its save's answer.
  std::lock_guard lock(talk.mutex);
  EXPECT_GT(talk.acknowledged.size(), acknowledged_before) << "messages were saved after the failover";
  const std::string stored = pair.Psql(pair.standby_port(), "SELECT TEXT, COUNT(*) FROM CHAT GROUP BY TEXT");
  std::map<std::string, int> counts;
  std::istringstream lines(stored);
  for (std::string line; std::getline(lines, line);) {
    const size_t bar = line.rfind('|');
    if (bar != std::string::npos) counts[line.substr(0, bar)] = std::stoi(line.substr(bar + 1));
  }
  for (const std::string& text : talk.acknowledged) EXPECT_EQ(counts[text], 1) << text;
  for (const auto& [text, count] : counts) EXPECT_LE(count, 1) << text;
}

}  // namespace
}  // namespace corvalo
