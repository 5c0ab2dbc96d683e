// A message-list load against the size of the site's history: the CHAT table
// holds 1,000, 100,000 or 1,000,000 events spread over 100 rooms, and
// visitors present in room 1 reload its paged list (MaxMsgDisp 50) over
// keep-alive connections for a fixed time. Prints list loads per second per
// size, on SQLite and, when CORVALO_TEST_PG holds a connection string (as
// tools/with-postgres sets it), on PostgreSQL, with the CPU time one load
// cost the server and, on PostgreSQL, the database's backends (what the
// machine's other load changes least). A load that costs the rows it shows
// stays flat down a column. Not a test.
//
//   corvalo_list_scale [--clients 8] [--seconds 5] [--server-cpus 0-3] [--sizes 1000,100000,1000000]
//
// With --server-cpus the server runs on those CPUs only; run the program
// itself on others (taskset) so that the load does not share them.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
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

constexpr int kRooms = 100;

// Empties the database and stores `events` events, one room after the other
// in turn: public messages of three users, one in ten private, one in twenty
// an entry, one second apart.
void Fill(const std::string& connect_string, int events) {
  corvalo::db::Connection conn;
  conn.Open(connect_string);
  const bool postgres = conn.engine() == corvalo::db::Engine::kPostgresql;
  if (postgres) {
    conn.Execute("DROP SCHEMA public CASCADE");
    conn.Execute("CREATE SCHEMA public");
  }
  corvalo::store::CreateSchema(conn);
  for (int room = 1; room <= kRooms; ++room) {
    conn.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (?, ?)",
                 {Variant(room), Variant("room " + std::to_string(room))});
  }
  for (int u = 1; u <= 3; ++u) {
    conn.Execute("INSERT INTO USERS (ID_USER, USERNAME, EMAIL) VALUES (?, ?, ?)",
                 {Variant(u), Variant("old" + std::to_string(u)), Variant("old" + std::to_string(u) + "@example.org")});
  }
  const std::string numbers =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(events) + ") ";
  const std::string date = postgres ? "TIMESTAMP '2026-01-01 00:00:00' + i * INTERVAL '1 second'"
                                    : "datetime('2026-01-01 00:00:00', '+' || i || ' seconds')";
  // PostgreSQL stores the events without firing the triggers row by row (a
  // million changes of a hundred version rows in one transaction take
  // quadratic time); the rooms' time order is then filled as for a database
  // that had none.
  if (postgres) conn.Execute("SET session_replication_role = replica");
  corvalo::db::WriteTransaction transaction(conn, {"CHAT", "ROOM_CHAT"});
  conn.Execute(numbers +
               "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, TEXT, DATE_CREATION)"
               " SELECT i, CASE WHEN i % 20 = 0 THEN 1 WHEN i % 10 = 0 THEN 4 ELSE 3 END,"
               " CASE WHEN i % 20 = 0 THEN NULL ELSE i % 3 + 1 END,"
               " CASE WHEN i % 20 <> 0 AND i % 10 = 0 THEN (i + 1) % 3 + 1 ELSE NULL END,"
               " 'message number ' || i || ' with <b>some</b> text in it', " +
               date + " FROM n");
  conn.Execute(numbers + "INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) SELECT (i - 1) % " + std::to_string(kRooms) +
               " + 1, i FROM n");
  transaction.Commit();
  if (postgres) {
    conn.Execute("SET session_replication_role = DEFAULT");
    conn.Execute("DROP TABLE ROOM_EVENT_TALLY, ROOM_EVENT");
    corvalo::store::CreateSchema(conn);
  }
  // What a running PostgreSQL's autovacuum does to tables this size soon after.
  if (postgres) conn.Execute("VACUUM ANALYZE");
  conn.Close();
}

struct Visitor {
  std::unique_ptr<corvalo::testing::HttpClient> client;
  std::string index = "0";
};

Visitor Enter(uint16_t port, const std::string& name) {
  Visitor v{std::make_unique<corvalo::testing::HttpClient>(port)};
  v.client->Post("/login", {{"UserName", name}});
  const std::string entry = v.client->Get("/chat?room=1").body;
  std::smatch m;
  if (std::regex_search(entry, m, std::regex("name='ID_CHAT_INDEX' value='(-?[0-9]+)'"))) v.index = m[1];
  return v;
}

struct Result {
  double per_second = 0;
  long errors = 0;
  size_t bytes = 0;        // of one list
  double server_ms = 0;    // CPU per list load
  double database_ms = 0;  // CPU of the PostgreSQL backends per list load
};

// The CPU time (user and system) process `pid` has used, in seconds; 0 once
// it is gone.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long ticks = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n >= 14) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server just started: the only child of this process's main thread.
pid_t ServerPid() {
  std::ifstream in("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  pid_t pid = 0;
  for (pid_t child; in >> child;) pid = child;
  return pid;
}

// The PostgreSQL backends of the database, and their CPU time so far.
double BackendSeconds(const std::string& connect_string) {
  if (connect_string.rfind("postgresql://", 0) != 0) return 0;
  corvalo::db::Connection conn;
  conn.Open(connect_string);
  double seconds = 0;
  auto rows =
      conn.Query("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
  for (; !rows->Eof(); rows->MoveNext()) seconds += CpuSeconds(rows->Field(size_t{0}).ToInt32());
  rows.reset();
  conn.Close();
  return seconds;
}

// `clients` visitors named `names` and a number enter room 1; every one reloads the list, page 1 newest first as the
// heartbeat asks for it, until `seconds` have passed.
Result Run(uint16_t port, pid_t server, const std::string& connect_string, int clients, double seconds,
           const std::string& names) {
  std::vector<Visitor> visitors;
  for (int i = 0; i < clients; ++i) visitors.push_back(Enter(port, names + std::to_string(i)));
  const double server_before = CpuSeconds(server);
  const double database_before = BackendSeconds(connect_string);
  std::atomic<long> done{0};
  std::atomic<long> errors{0};
  std::atomic<size_t> bytes{0};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (Visitor& v : visitors) {
    threads.emplace_back([&, visitor = &v] {
      while (Clock::now() < deadline) {
        auto reply = visitor->client->Post(
            "/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", visitor->index}});
        if (reply.status == 200 && reply.body.ends_with("</HTML>\r\n")) {
          ++done;
          bytes = reply.body.size();
        } else {
          ++errors;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double loads = static_cast<double>(std::max(done.load(), 1L));
  return {static_cast<double>(done) / elapsed, errors, bytes, (CpuSeconds(server) - server_before) * 1000 / loads,
          (BackendSeconds(connect_string) - database_before) * 1000 / loads};
}

// "0-3" or "0,2,4" as a CPU set.
cpu_set_t ParseCpus(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream in(list);
  for (std::string part; std::getline(in, part, ',');) {
    const size_t dash = part.find('-');
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  }
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 8;
  double seconds = 5;
  std::string server_cpus;
  std::vector<int> sizes = {1000, 100000, 1000000};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--clients") clients = std::stoi(argv[i + 1]);
    if (flag == "--seconds") seconds = std::stod(argv[i + 1]);
    if (flag == "--server-cpus") server_cpus = argv[i + 1];
    if (flag == "--sizes") {
      sizes.clear();
      std::stringstream in(argv[i + 1]);
      for (std::string size; std::getline(in, size, ',');) sizes.push_back(std::stoi(size));
    }
  }
  struct Engine {
    const char* name;
    std::string connect_string;
  };
  const auto dir = std::filesystem::temp_directory_path() / ("corvalo-list-scale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<Engine> engines = {{"sqlite", "sqlite3://db=" + (dir / "chat.db").string()}};
  if (const char* pg = std::getenv("CORVALO_TEST_PG")) engines.push_back({"postgresql", pg});
  struct Setting {
    const char* label;
    const char* chat;
  } settings[] = {
      {"since entry (LastMsgNb 10)", "MaxMsgDisp = 50\n"},
      {"whole history (LastMsgNb -1)", "MaxMsgDisp = 50\nLastMsgNb = -1\n"},
  };

  std::printf("%d clients, %.0f s per figure, server CPUs %s, %d rooms\n", clients, seconds,
              server_cpus.empty() ? "any" : server_cpus.c_str(), kRooms);
  std::printf("%-11s %-29s %9s %10s %7s %9s %10s %10s\n", "engine", "list shows", "events", "lists/s", "errors",
              "list KiB", "server ms", "db ms");
  if (!std::getenv("CORVALO_TEST_PG")) std::printf("(no CORVALO_TEST_PG: PostgreSQL not measured)\n");
  cpu_set_t own;
  sched_getaffinity(0, sizeof own, &own);
  int run = 0;
  for (const Engine& engine : engines) {
    for (int events : sizes) {
      std::filesystem::remove(dir / "chat.db");
      Fill(engine.connect_string, events);
      corvalo::db::SessionPool::Discard(engine.connect_string);
      for (const Setting& s : settings) {
        if (!server_cpus.empty()) {
          const cpu_set_t set = ParseCpus(server_cpus);
          sched_setaffinity(0, sizeof set, &set);  // the server inherits it
        }
        corvalo::testing::ServerProcess server(engine.connect_string, std::string("[chat]\n") + s.chat);
        sched_setaffinity(0, sizeof own, &own);
        const Result r = Run(server.port(), ServerPid(), engine.connect_string, clients, seconds,
                             "visitor" + std::to_string(++run) + "x");
        std::printf("%-11s %-29s %9d %10.0f %7ld %9.1f %10.3f %10.3f\n", engine.name, s.label, events, r.per_second,
                    r.errors, static_cast<double>(r.bytes) / 1024.0, r.server_ms, r.database_ms);
        std::fflush(stdout);
      }
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
