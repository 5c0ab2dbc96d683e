// A fresh, empty database for each test, on SQLite and on PostgreSQL.
//
// Derive a fixture from DatabaseTest and instantiate it with
// CORVALO_INSTANTIATE_DATABASE_TEST(Fixture): every test then runs twice,
// its names ending in "/sqlite" and "/postgresql". SQLite gets a new file in
// a temporary directory; PostgreSQL a new schema on the server named by
// CORVALO_TEST_PG (tools/with-postgres sets it), reached through a connection
// string whose search_path selects it, dropped afterwards. Without
// CORVALO_TEST_PG the PostgreSQL cases fail: that suite never skips.
//
// Header-only, like the other support files: the unit-test target builds
// only the sources under tests/unit.
#ifndef CORVALO_TESTS_SUPPORT_TEST_DATABASE_H_
#define CORVALO_TESTS_SUPPORT_TEST_DATABASE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/recordset.h"
#include "db/session_pool.h"

namespace corvalo::testing {

inline std::string EngineName(db::Engine engine) { return engine == db::Engine::kSqlite ? "sqlite" : "postgresql"; }

struct EngineParamName {
  std::string operator()(const ::testing::TestParamInfo<db::Engine>& info) const { return EngineName(info.param); }
};

// The PostgreSQL server of the test run, or empty.
inline std::string TestServer() {
  const char* value = std::getenv("CORVALO_TEST_PG");
  return value == nullptr ? std::string() : std::string(value);
}

class DatabaseTest : public ::testing::TestWithParam<db::Engine> {
 protected:
  void SetUp() override {
    const std::string name = "corvalo_t" + std::to_string(::getpid()) + "_" + std::to_string(counter_++);
    if (engine() == db::Engine::kSqlite) {
      directory_ = std::filesystem::temp_directory_path() / name;
      // A directory left by an earlier run under a reused process id starts afresh.
      std::filesystem::remove_all(directory_);
      std::filesystem::create_directories(directory_);
      connect_string_ = "sqlite3://db=" + (directory_ / "test.db").string();
      return;
    }
    server_ = TestServer();
    if (server_.empty()) {
      GTEST_FAIL() << "CORVALO_TEST_PG is not set: run the PostgreSQL tests through "
                      "tools/with-postgres (or `make test`), which starts a throw-away server";
    }
    schema_ = name;  // digits and letters only
    db::Connection admin;
    admin.Open(server_);
    admin.Execute("CREATE SCHEMA " + schema_);
    connect_string_ = server_ + " options='-csearch_path=" + schema_ + "'";
  }

  void TearDown() override {
    if (!connect_string_.empty()) db::SessionPool::Discard(connect_string_);
    if (!directory_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
    if (!schema_.empty()) {
      db::Connection admin;
      admin.Open(server_);
      admin.Execute("SET client_min_messages TO WARNING");  // no notice per dropped table
      admin.Execute("DROP SCHEMA " + schema_ + " CASCADE");
    }
  }

  db::Engine engine() const { return GetParam(); }
  const std::string& connect_string() const { return connect_string_; }

  // The first field of the first row of a query, as a number.
  int32_t Scalar(const std::string& sql) {
    db::Connection connection;
    connection.Open(connect_string_);
    return connection.Query(sql)->Field(size_t{0}).ToInt32();
  }

  // Runs statements on a connection of their own, for setting up tables.
  void Exec(std::initializer_list<std::string_view> statements) {
    db::Connection connection;
    connection.Open(connect_string_);
    for (std::string_view sql : statements) connection.Execute(sql);
  }

 private:
  static inline std::atomic<int> counter_{0};
  std::string connect_string_;
  std::filesystem::path directory_;
  std::string server_;
  std::string schema_;
};

}  // namespace corvalo::testing

#define CORVALO_INSTANTIATE_DATABASE_TEST(fixture)                                                                \
  INSTANTIATE_TEST_SUITE_P(Engines, fixture,                                                                      \
                           ::testing::Values(::corvalo::db::Engine::kSqlite, ::corvalo::db::Engine::kPostgresql), \
                           ::corvalo::testing::EngineParamName())

#endif  // CORVALO_TESTS_SUPPORT_TEST_DATABASE_H_
