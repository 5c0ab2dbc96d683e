// A load generator for the chat window's reloads: visitors log in over HTTP,
// enter room 1 and reload the message list and the user list as their
// browsers do, against a `corvalo serve` of the build on a SQLite file filled
// with a room's history. Prints the message list's cost per load for rooms
// of several sizes and settings. Build with `cmake --build B --target
// corvalo_load`; run `B/corvalo_load [visitors] [loads]`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "automation/variant.h"
#include "db/connection.h"
#include "db/session_pool.h"
#include "store/schema/schema.h"
#include "support/http_client.h"
#include "support/server_process.h"

namespace {

using corvalo::automation::Variant;
using Clock = std::chrono::steady_clock;

// A room holding `events` events: mostly public messages of three users, one
// in ten private, one in twenty an entry.
void Fill(const std::string& connect_string, int events) {
  corvalo::db::Connection conn;
  conn.Open(connect_string);
  corvalo::store::CreateSchema(conn);
  conn.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'Lobby')");
  for (int u = 1; u <= 3; ++u) {
    conn.Execute("INSERT INTO USERS (ID_USER, USERNAME, EMAIL) VALUES (?, ?, ?)",
                 {Variant(u), Variant("old" + std::to_string(u)), Variant("old" + std::to_string(u) + "@example.org")});
  }
  // One transaction around all the inserts: outside it SQLite would commit each statement by
  // itself, 20,000 commits for 10,000 events.
  corvalo::db::WriteTransaction transaction(conn, {"CHAT", "ROOM_CHAT"});
  for (int id = 1; id <= events; ++id) {
    // The test for 20 comes first because multiples of 20 are multiples of 10 too. Of 100 events,
    // 20, 40, 60, 80 and 100 get code 1, the other five multiples of 10 get code 4, and 90 get
    // code 3.
    const int code = id % 20 == 0 ? 1 : id % 10 == 0 ? 4 : 3;
    // Senders cycle through the user ids 1 to 3 inserted above; code 1 has none. The recipient is
    // the next id in the cycle, so nobody writes to himself: event 10 goes from user 2 to user 3.
    const Variant from = code == 1 ? Variant::Null() : Variant(id % 3 + 1);
    const Variant to = code == 4 ? Variant((id + 1) % 3 + 1) : Variant::Null();
    // Each event is dated one second after the one before, so order by id and order by date agree.
    conn.Execute(
        "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, TEXT, DATE_CREATION) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {Variant(id), Variant(code), from, to,
         Variant("message number " + std::to_string(id) + " with <b>some</b> text in it"),
         Variant(corvalo::automation::DateTime::FromCivil(2026, 1, 1, 0, 0, 0)->AddSeconds(id))});
    conn.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, ?)", {Variant(id)});
  }
  transaction.Commit();
}

struct Visitor {
  std::unique_ptr<corvalo::testing::HttpClient> client;
  std::string index;
};

// Logs in and enters through one client, then keeps the index the entry page carries in its form;
// it stays "0" when the page has no such field.
Visitor Enter(uint16_t port, const std::string& name) {
  Visitor v{std::make_unique<corvalo::testing::HttpClient>(port), "0"};
  v.client->Post("/login", {{"UserName", name}});
  const std::string entry = v.client->Get("/chat?room=1").body;
  std::smatch m;
  // The match points into `entry`, so the page must stay in a named string until m[1] is copied.
  if (std::regex_search(entry, m, std::regex("name='ID_CHAT_INDEX' value='(-?[0-9]+)'"))) v.index = m[1];
  return v;
}

// Run leaves list_ms sorted, and the percentiles in main rely on that.
struct Result {
  std::vector<double> list_ms;  // one per message-list load
  size_t list_bytes = 0;
  double wall_s = 0;
};

// Each visitor reloads the list and the user list `loads` times, in turn.
Result Run(uint16_t port, int visitors, int loads) {
  // Everyone is in the room before the clock starts, so logins and entries count in no figure.
  std::vector<Visitor> all;
  for (int i = 0; i < visitors; ++i) all.push_back(Enter(port, "visitor" + std::to_string(i)));
  // One slot per visitor, sized before the threads start: each thread writes its own slot alone,
  // so no lock is needed.
  std::vector<std::vector<double>> times(static_cast<size_t>(visitors));
  std::vector<size_t> bytes(static_cast<size_t>(visitors));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < visitors; ++i) {
    threads.emplace_back([&, i] {
      Visitor& v = all[static_cast<size_t>(i)];
      for (int n = 0; n < loads; ++n) {
        // The sample covers the list request alone. The user-list request below falls outside it
        // but inside wall_s, so it lowers lists/s without raising the milliseconds.
        const auto t0 = Clock::now();
        auto reply =
            v.client->Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", v.index}});
        times[static_cast<size_t>(i)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        bytes[static_cast<size_t>(i)] = reply.body.size();
        v.client->Post("/chat", {{"QUERY", "CHAT_USER_LIST"}, {"ID_ROOM", "1"}, {"ID_USER_SELECTED", ""}});
      }
    });
  }
  for (auto& t : threads) t.join();
  Result r;
  r.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& t : times) r.list_ms.insert(r.list_ms.end(), t.begin(), t.end());
  std::sort(r.list_ms.begin(), r.list_ms.end());
  // The size of visitor 0's last list stands for all.
  r.list_bytes = bytes[0];
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Both counts must be at least 1, since the figures below index and divide by the samples.
  const int visitors = argc > 1 ? std::stoi(argv[1]) : 4;
  const int loads = argc > 2 ? std::stoi(argv[2]) : 50;
  struct Setting {
    const char* label;
    const char* chat;
  } settings[] = {
      {"LastMsgNb 10 (default), no paging", ""},
      {"LastMsgNb -1, MaxMsgDisp 50", "LastMsgNb = -1\nMaxMsgDisp = 50\n"},
      {"LastMsgNb -1, no paging (whole history)", "LastMsgNb = -1\n"},
  };
  std::printf("visitors %d, %d list loads each (each followed by a user-list load), %u cores\n", visitors, loads,
              std::thread::hardware_concurrency());
  std::printf("%-42s %7s %9s %9s %9s %10s %10s\n", "setting", "events", "mean ms", "p50 ms", "p95 ms", "lists/s",
              "page KiB");
  for (const Setting& s : settings) {
    for (int events : {100, 1000, 10000}) {
      // The process id keeps simultaneous runs apart. Within a run each pass uses the same path,
      // so the directory is removed at the end of the pass; otherwise Fill would insert room 1 a
      // second time.
      const auto dir = std::filesystem::temp_directory_path() / ("corvalo-load-" + std::to_string(::getpid()));
      std::filesystem::create_directories(dir);
      const std::string db = "sqlite3://db=" + (dir / "chat.db").string();
      Fill(db, events);
      corvalo::db::SessionPool::Discard(db);
      // Declared outside the block, so that the figures outlive the server, which is gone before
      // its directory is deleted.
      Result r;
      {
        corvalo::testing::ServerProcess server(db, std::string("[chat]\n") + s.chat);
        r = Run(server.port(), visitors, loads);
      }
      double sum = 0;
      for (double t : r.list_ms) sum += t;
      // The sample at the rounded-down rank, without interpolation: with 4 visitors and 50 loads,
      // 200 samples, p95 is index 189 (0.95 * 199 = 189.05).
      const auto at = [&](double q) {
        return r.list_ms[static_cast<size_t>(q * static_cast<double>(r.list_ms.size() - 1))];
      };
      std::printf("%-42s %7d %9.2f %9.2f %9.2f %10.0f %10.1f\n", s.label, events,
                  sum / static_cast<double>(r.list_ms.size()), at(0.5), at(0.95),
                  static_cast<double>(r.list_ms.size()) / r.wall_s, static_cast<double>(r.list_bytes) / 1024.0);
      std::filesystem::remove_all(dir);
    }
  }
  return 0;
}
