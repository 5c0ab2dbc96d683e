// The user list's and the lobby's rates on a full site, two builds side by
// side in one run: a database is filled with `--present` visitors spread
// over `--rooms` rooms, then a `corvalo serve` of the build and one of
// `--baseline` (another build's binary) are started on it, both pinned with
// taskset to `--cores`, and closed-loop clients over keep-alive connections
// ask each in turn for the user-list frame of their room, then for the
// lobby's room list (/lobby/rooms), each for the same time at the same
// concurrency. The phases alternate (baseline, build) `--rounds` times, so
// that the machine's other load falls on both alike. Prints each rate and
// the build's against the baseline's. Not a test.
//
//   corvalo_presence_rate --baseline OLD/corvalo [--engines sqlite,postgresql]
//       [--present 10000] [--rooms 100] [--clients 16] [--seconds 5]
//       [--rounds 3] [--cores 11-14] [--changes-per-second 0]
//       [--beat-windows 0] [--beat-seconds 60]
//
// PostgreSQL is reached as the tests reach it (CORVALO_TEST_PG, which
// tools/with-postgres sets). With --changes-per-second a writer moves one
// room's last visit that often, as the heartbeats' renewals do, so that the
// held states are read again now and then. With --beat-windows, that many
// windows of the last room then beat every 2 s on the build's server, and
// the bench prints how often the room's Mark (and version) moved meanwhile: the
// renewals of their last visits (the site's UserTimeOut, 60, is set), and
// then with one message a second besides.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/date_time.h"
#include "automation/variant.h"
#include "db/change_listener.h"
#include "db/connection.h"
#include "db/session_pool.h"
#include "store/schema/schema.h"
#include "support/http_client.h"
#include "support/serve_process.h"

namespace {

using corvalo::automation::Variant;
using corvalo::testing::HttpClient;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string baseline;
  std::vector<std::string> engines = {"sqlite", "postgresql"};
  int present = 10000;
  int rooms = 100;
  int clients = 16;
  double seconds = 5;
  int rounds = 3;
  std::string cores = "11-14";
  double changes_per_second = 0;
  int beat_windows = 0;
  double beat_seconds = 60;
};

// Rooms 1..rooms, and `present` registered users spread over them, each
// with a first and a last name and a last visit of now.
void Fill(const std::string& connect_string, const Options& options) {
  corvalo::db::Connection conn;
  conn.Open(connect_string);
  corvalo::store::CreateSchema(conn);
  corvalo::db::WriteTransaction transaction(conn, {"ROOM", "USERS", "ROOM_CHATUSER"});
  const Variant now(corvalo::automation::DateTime::LocalNow());
  for (int room = 1; room <= options.rooms; ++room) {
    conn.Execute("INSERT INTO ROOM (ID_ROOM, TITLE, DATE_LASTEVENT) VALUES (?, ?, ?)",
                 {Variant(room), Variant("Room " + std::to_string(room)), now});
  }
  for (int user = 1; user <= options.present; ++user) {
    const std::string name = "present" + std::to_string(user);
    conn.Execute("INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME, LASTNAME) VALUES (?, ?, ?, ?)",
                 {Variant(user), Variant(name), Variant("First" + std::to_string(user % 97)),
                  Variant("Last" + std::to_string(user % 89))});
    conn.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (?, ?, ?)",
                 {Variant(user % options.rooms + 1), Variant(user), now});
  }
  transaction.Commit();
}

// A client logged in and present in its room.
struct Window {
  std::unique_ptr<HttpClient> client;
  std::string room;
};

std::vector<Window> Enter(uint16_t port, const std::string& tag, const Options& options) {
  std::vector<Window> windows;
  for (int i = 0; i < options.clients; ++i) {
    Window window{std::make_unique<HttpClient>(port), std::to_string(i % options.rooms + 1)};
    window.client->Post("/login", {{"UserName", tag + std::to_string(i) + "_" + std::to_string(::getpid())}});
    if (window.client->Get("/chat?room=" + window.room).status != 200) {
      throw std::runtime_error(tag + " window " + std::to_string(i) + " could not enter room " + window.room);
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

struct Rate {
  double per_second = 0;
  long errors = 0;
};

Rate Measure(std::vector<Window>& windows, double seconds, const std::function<int(Window&)>& request) {
  std::atomic<long> done{0};
  std::atomic<long> errors{0};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (Window& window : windows) {
    threads.emplace_back([&, w = &window] {
      while (Clock::now() < deadline) {
        if (request(*w) == 200) {
          ++done;
        } else {
          ++errors;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(done) / elapsed, errors};
}

int UserList(Window& window) {
  return window.client->Post("/chat", {{"QUERY", "CHAT_USER_LIST"}, {"ID_ROOM", window.room}, {"ID_USER_SELECTED", ""}})
      .status;
}

int Lobby(Window& window) { return window.client->Get("/lobby/rooms").status; }

// Moves one room's last visit `per_second` times a second, round the
// rooms, until `stop`.
void Change(const std::string& connect_string, const Options& options, const std::atomic<bool>& stop) {
  corvalo::db::Connection conn;
  conn.Open(connect_string);
  const auto period = std::chrono::duration<double>(1.0 / options.changes_per_second);
  auto next = Clock::now();
  for (int k = 0; !stop; ++k) {
    const int user = k % options.present + 1;
    conn.Execute("UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = ? WHERE ID_USER = ?",
                 {Variant(corvalo::automation::DateTime::LocalNow()), Variant(user)});
    next += std::chrono::duration_cast<Clock::duration>(period);
    std::this_thread::sleep_until(next);
  }
}

int64_t RoomVersion(const std::string& connect_string, int room) {
  corvalo::db::Connection conn;
  conn.Open(connect_string);
  auto rows = conn.Query("SELECT VERSION FROM ROOM_VERSION WHERE ID_ROOM = ?", {Variant(room)});
  return rows->Eof() ? 0 : rows->Field(size_t{0}).ToInt32();
}

// How often a room's Mark moves (db/change_listener.h: what drops the
// room's held state on every host) while `beat_windows` windows of one room
// (the last room, which the closed loops leave alone) beat every 2 s, as the
// shipped RefreshRate has them: first with nothing else happening, so that
// every move is a renewal of a last visit, then with one message a second
// posted into the room, as the site's goal has it. Each phase counts after
// a warm-up of 16 s, past every window's first renewal.
void MeasureBeats(uint16_t port, const std::string& connect_string, const Options& options) {
  const std::string room = std::to_string(options.rooms);
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < options.beat_windows; ++i) {
    auto client = std::make_unique<HttpClient>(port);
    client->Post("/login", {{"UserName", "beat" + std::to_string(i) + "_" + std::to_string(::getpid())}});
    if (client->Get("/chat?room=" + room).status != 200) throw std::runtime_error("a beating window could not enter");
    clients.push_back(std::move(client));
  }
  auto listener =
      corvalo::db::ChangeListener::For(connect_string, corvalo::store::kRoomChannel, corvalo::store::kSqliteVersions);
  if (!listener->WaitUntilListening(std::chrono::seconds(10))) throw std::runtime_error("no change listener");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const size_t per_thread = 10;
  for (size_t first = 0; first < clients.size(); first += per_thread) {
    threads.emplace_back([&, first] {
      // Each window beats every 2 s, the windows spread over the period.
      const size_t last = std::min(first + per_thread, clients.size());
      for (auto next = Clock::now(); !stop; next += std::chrono::milliseconds(2000)) {
        for (size_t k = first; k < last && !stop; ++k) {
          std::this_thread::sleep_until(next + std::chrono::milliseconds(2000 * (k - first) / per_thread));
          clients[k]->Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", room}, {"ID_CHAT_INDEX", "0"}});
        }
      }
    });
  }
  HttpClient poster(port);
  poster.Post("/login", {{"UserName", "poster_" + std::to_string(::getpid())}});
  if (poster.Get("/chat?room=" + room).status != 200) throw std::runtime_error("the poster could not enter");
  for (const bool messages : {false, true}) {
    const auto warm = Clock::now() + std::chrono::seconds(16);
    while (Clock::now() < warm) {
      if (messages)
        poster.Post("/chat",
                    {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", room}, {"message", "hello"}, {"recipient", "-1"}});
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const uint64_t before = listener->MarkOf(options.rooms).value_or(corvalo::db::ChangeListener::Mark{}).change;
    const int64_t version_before = RoomVersion(connect_string, options.rooms);
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(options.beat_seconds);
    int posted = 0;
    for (auto next = start; next < end; next += std::chrono::seconds(1)) {
      if (messages) {
        poster.Post("/chat",
                    {{"QUERY", "CHAT_MSG_SAVE"}, {"ID_ROOM", room}, {"message", "hello"}, {"recipient", "-1"}});
        ++posted;
      }
      std::this_thread::sleep_until(next + std::chrono::seconds(1));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t moved =
        listener->MarkOf(options.rooms).value_or(corvalo::db::ChangeListener::Mark{}).change - before;
    const int64_t versions = RoomVersion(connect_string, options.rooms) - version_before;
    std::printf(
        "beats: %d windows beating in one room for %.0f s (UserTimeOut 60), %d messages posted:"
        " the room's Mark moved %llu times (%.2f/s), its version %lld times\n",
        options.beat_windows, elapsed, posted, static_cast<unsigned long long>(moved),
        static_cast<double>(moved) / elapsed, static_cast<long long>(versions));
    std::fflush(stdout);
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  corvalo::db::ChangeListener::Discard(connect_string);
}

// A `corvalo serve` of `binary` on the database, pinned to the cores.
std::unique_ptr<corvalo::testing::ServeProcess> Serve(const std::string& binary, const std::string& connect_string,
                                                      const std::filesystem::path& dir, const Options& options) {
  const std::string config_path = (dir / "corvalo.ini").string();
  // The closed loop's clients share one address: its limits stay off them.
  std::ofstream(config_path) << "[server]\nsecret = bench-secret-0123456789abcdef\nimages_dir = " << CORVALO_SOURCE_DIR
                             << "/site/images\n[limits]\nconnections_per_address = 100000\nlogins_per_minute = 0\n"
                             << "[chat]\nUserTimeOut = 60\n";
  corvalo::testing::ServeOptions serve;
  serve.binary = binary;
  serve.args = {"--config", config_path, "--db", connect_string};
  serve.launcher = {"/usr/bin/taskset", "-c", options.cores};
  serve.log_path = (dir / (std::filesystem::path(binary).filename().string() + ".log")).string();
  return std::make_unique<corvalo::testing::ServeProcess>(serve);
}

void RunEngine(const std::string& engine, const Options& options) {
  std::string connect_string;
  const auto dir = std::filesystem::temp_directory_path() / ("corvalo-presence-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  if (engine == "postgresql") {
    const char* pg = std::getenv("CORVALO_TEST_PG");
    if (pg == nullptr)
      throw std::runtime_error("postgresql: CORVALO_TEST_PG is not set (run under tools/with-postgres)");
    connect_string = pg;
    corvalo::db::Connection conn;
    conn.Open(connect_string);
    conn.Execute("DROP SCHEMA IF EXISTS public CASCADE");
    conn.Execute("CREATE SCHEMA public");
  } else {
    connect_string = "sqlite3://db=" + (dir / "chat.db").string();
  }
  Fill(connect_string, options);
  corvalo::db::SessionPool::Discard(connect_string);
  const auto build_dir = dir / "build";
  const auto baseline_dir = dir / "baseline";
  std::filesystem::create_directories(build_dir);
  std::filesystem::create_directories(baseline_dir);
  auto build = Serve(CORVALO_BINARY, connect_string, build_dir, options);
  auto baseline = Serve(options.baseline, connect_string, baseline_dir, options);
  std::vector<Window> build_windows = Enter(build->port(), "b", options);
  std::vector<Window> baseline_windows = Enter(baseline->port(), "a", options);

  // Both builds must show the same page: the same rooms, the same names.
  const std::string lobby_a = baseline_windows[0].client->Get("/lobby/rooms").body;
  const std::string lobby_b = build_windows[0].client->Get("/lobby/rooms").body;
  if (lobby_a != lobby_b) throw std::runtime_error(engine + ": the two builds' lobbies differ");

  std::atomic<bool> stop{false};
  std::thread changer;
  if (options.changes_per_second > 0) changer = std::thread([&] { Change(connect_string, options, stop); });
  std::printf(
      "%s: %d present in %d rooms, %d clients, %.0f s a phase, %d rounds, servers on cores %s, %.0f changes/s\n",
      engine.c_str(), options.present, options.rooms, options.clients, options.seconds, options.rounds,
      options.cores.c_str(), options.changes_per_second);
  std::printf("%-10s %5s %14s %14s %8s %s\n", "page", "round", "baseline /s", "build /s", "ratio", "errors (a, b)");
  struct Page {
    const char* name;
    int (*request)(Window&);
  };
  for (const Page& page : {Page{"user list", &UserList}, Page{"lobby", &Lobby}}) {
    for (int round = 1; round <= options.rounds; ++round) {
      const Rate a = Measure(baseline_windows, options.seconds, page.request);
      const Rate b = Measure(build_windows, options.seconds, page.request);
      std::printf("%-10s %5d %14.0f %14.0f %8.2f %ld, %ld\n", page.name, round, a.per_second, b.per_second,
                  a.per_second > 0 ? b.per_second / a.per_second : 0.0, a.errors, b.errors);
      std::fflush(stdout);
    }
  }
  stop = true;
  if (changer.joinable()) changer.join();
  if (options.beat_windows > 0) MeasureBeats(build->port(), connect_string, options);
  build_windows.clear();
  baseline_windows.clear();
  build.reset();
  baseline.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  size_t from = 0;
  for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1) {
    words.push_back(text.substr(from, comma - from));
  }
  words.push_back(text.substr(from));
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--baseline") options.baseline = value;
    if (flag == "--engines") options.engines = Split(value);
    if (flag == "--present") options.present = std::stoi(value);
    if (flag == "--rooms") options.rooms = std::stoi(value);
    if (flag == "--clients") options.clients = std::stoi(value);
    if (flag == "--seconds") options.seconds = std::stod(value);
    if (flag == "--rounds") options.rounds = std::stoi(value);
    if (flag == "--cores") options.cores = value;
    if (flag == "--changes-per-second") options.changes_per_second = std::stod(value);
    if (flag == "--beat-windows") options.beat_windows = std::stoi(value);
    if (flag == "--beat-seconds") options.beat_seconds = std::stod(value);
  }
  if (options.baseline.empty()) {
    std::fprintf(stderr, "corvalo_presence_rate: --baseline OTHER_BUILD/corvalo is needed\n");
    return 2;
  }
  try {
    for (const std::string& engine : options.engines) RunEngine(engine, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvalo_presence_rate: %s\n", e.what());
    return 1;
  }
  return 0;
}
