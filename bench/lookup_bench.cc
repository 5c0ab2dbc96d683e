// The cost of a user lookup by name and of a registration, in tables of
// 1,000 and 100,000 users, on SQLite and (when CORVALO_TEST_PG names a
// server) on PostgreSQL. Run with `make bench`.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/vintalk.h"
#include "db/connection.h"
#include "host/memory_context.h"
#include "store/schema/schema.h"

namespace {

using corvalo::automation::Variant;
using corvalo::db::Connection;

// One database per engine and table size, filled once and reused by the runs.
struct Database {
  std::string connect_string;
  // Shared by the runs on one database, so a later run goes on from the last number used; starting
  // again would meet names already registered.
  int64_t next_name = 0;
};

std::string PostgresBase() {
  const char* pg = std::getenv("CORVALO_TEST_PG");
  return pg == nullptr ? std::string() : pg;
}

// Users get ids and name numbers from 1 to users, so user 500 is "user500". One transaction holds
// all the inserts, which spares a commit for each row.
void Fill(Connection& connection, int64_t users) {
  corvalo::db::WriteTransaction transaction(connection, {"USERS"});
  for (int64_t i = 1; i <= users; ++i) {
    connection.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (?, ?)",
                       {Variant(i), Variant("user" + std::to_string(i))});
  }
  transaction.Commit();
}

// The static map keeps each database for the life of the process. The returned reference stays
// good when more sizes are added, since std::map does not move its elements.
Database& Prepare(bool postgres, int64_t users) {
  static std::map<std::pair<bool, int64_t>, Database> databases;
  auto [it, fresh] = databases.try_emplace({postgres, users});
  Database& db = it->second;
  if (!fresh) return db;
  if (postgres) {
    // The process id and the size keep concurrent runs, and the two tables of one run, in schemas
    // of their own.
    std::string schema = "bench_" + std::to_string(::getpid()) + "_" + std::to_string(users);
    Connection admin;
    admin.Open(PostgresBase());
    admin.Execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    admin.Execute("CREATE SCHEMA " + schema);
    // With this search_path, unqualified names such as USERS resolve in the new schema on each
    // connection opened from the string.
    db.connect_string = PostgresBase() + " options='-csearch_path=" + schema + "'";
  } else {
    auto path = std::filesystem::temp_directory_path() /
                ("corvalo-bench-" + std::to_string(::getpid()) + "-" + std::to_string(users) + ".db");
    std::filesystem::remove(path);
    db.connect_string = "sqlite3://db=" + path.string();
  }
  Connection connection;
  connection.Open(db.connect_string);
  corvalo::store::CreateSchema(connection);
  Fill(connection, users);
  db.next_name = users + 1;
  return db;
}

// A started chat object, as a page has it.
struct Page {
  corvalo::host::MemoryPage page;
  corvalo::core::Vintalk chat;
  Page() { chat.OnStartPage(*page.context); }
};

void BM_getID_USER(benchmark::State& state) {
  const bool postgres = state.range(0) == 1;
  if (postgres && PostgresBase().empty()) {
    state.SkipWithError("CORVALO_TEST_PG is not set");
    return;
  }
  Database& db = Prepare(postgres, state.range(1));
  Page page;
  // The middle name of the table, which Fill has inserted: "user500" of 1,000. The connection is
  // opened ahead of the loop, so its cost is not timed.
  page.chat.SetUserName("user" + std::to_string(state.range(1) / 2));
  Connection connection;
  connection.Open(db.connect_string);
  for (auto _ : state) benchmark::DoNotOptimize(page.chat.getID_USER(connection));
}

void BM_RegisterUser(benchmark::State& state) {
  const bool postgres = state.range(0) == 1;
  if (postgres && PostgresBase().empty()) {
    state.SkipWithError("CORVALO_TEST_PG is not set");
    return;
  }
  Database& db = Prepare(postgres, state.range(1));
  Page page;
  Connection connection;
  connection.Open(db.connect_string);
  for (auto _ : state) {
    // In a table filled with 1,000 users the first name is "new1001"; the prefix also keeps it
    // apart from the filled names. The table grows as the loop runs.
    std::string name = "new" + std::to_string(db.next_name++);
    benchmark::DoNotOptimize(page.chat.RegisterUser(connection, name, "", "", ""));
  }
}

// Gives four runs for each benchmark: pg 0 and 1, each with 1,000 and 100,000 users. The order of
// the pair matters, as the benchmarks read pg from range(0) and users from range(1).
void Engines(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pg", "users"});
  for (int64_t pg : {0, 1}) {
    for (int64_t users : {1000, 100000}) b->Args({pg, users});
  }
}

BENCHMARK(BM_getID_USER)->Apply(Engines);
BENCHMARK(BM_RegisterUser)->Apply(Engines);

}  // namespace

BENCHMARK_MAIN();
