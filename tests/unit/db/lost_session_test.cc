// Guards the pooled PostgreSQL sessions whose server ended them: one that died idle in the pool is replaced without
// the caller seeing an error; one that dies in the middle of work fails that work and is not pooled again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "db/connection.h"
#include "db/db_error.h"
#include "db/recordset.h"
#include "support/test_database.h"

namespace corvalo::db {
namespace {

using automation::Variant;

class LostSessionTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    Exec({"CREATE TABLE T (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))", "INSERT INTO T (ID, NAME) VALUES (1, 'a')"});
  }

  int32_t BackendOf(Connection& connection) {
    return connection.Query("SELECT pg_backend_pid()")->Field(size_t{0}).ToInt32();
  }

  // Ends the session of `pid` from another session, as an administrator or
  // a server restart would, and waits until it is gone. A backend leaves the
  // activity view just before its process, and its socket, close: the pause
  // after covers that, as the idle time of a pooled session does.
  void Terminate(int32_t pid) {
    Connection admin;
    admin.Open(testing::TestServer());
    admin.Execute("SELECT pg_terminate_backend(?)", {Variant(pid)});
    for (int i = 0; i < 200; ++i) {
      auto rows = admin.Query("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ?", {Variant(pid)});
      if (rows->Field(size_t{0}).ToInt32() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "session " << pid << " did not end";
  }
};

TEST_P(LostSessionTest, ASessionEndedWhileIdleIsReplacedUnseen) {
  struct Case {
    const char* what;
    std::function<void(Connection&)> first_statement;
  } cases[] = {
      {"a read", [](Connection& c) { EXPECT_EQ(c.Query("SELECT NAME FROM T")->Field(size_t{0}), Variant("a")); }},
      {"a write", [](Connection& c) { EXPECT_EQ(c.Execute("UPDATE T SET NAME = NAME || 'b'"), 1); }},
      {"a write transaction",
       [](Connection& c) {
         WriteTransaction transaction(c, {"T"});
         c.Execute("UPDATE T SET NAME = NAME || 'c'");
         transaction.Commit();
       }},
  };
  for (const Case& c : cases) {
    int32_t pid = 0;
    {
      Connection connection;
      connection.Open(connect_string());
      connection.Query("SELECT NAME FROM T");  // a kept statement on the session
      pid = BackendOf(connection);
    }
    Terminate(pid);
    Connection connection;
    connection.Open(connect_string());
    try {
      c.first_statement(connection);
    } catch (const DbError& error) {
      ADD_FAILURE() << c.what << ": " << error.description();
    }
    EXPECT_NE(BackendOf(connection), pid) << c.what;
  }
  // Each write ran once.
  Connection check;
  check.Open(connect_string());
  EXPECT_EQ(check.Query("SELECT NAME FROM T")->Field(size_t{0}), Variant("abc"));
}

TEST_P(LostSessionTest, ASessionEndedInTheMiddleOfWorkFailsItAndIsDropped) {
  int32_t pid = 0;
  {
    Connection connection;
    connection.Open(connect_string());
    pid = BackendOf(connection);
    WriteTransaction transaction(connection, {"T"});
    connection.Execute("UPDATE T SET NAME = 'lost'");
    Terminate(pid);
    EXPECT_THROW(transaction.Commit(), DbError);
  }
  Connection connection;
  connection.Open(connect_string());
  EXPECT_NE(BackendOf(connection), pid);
  EXPECT_EQ(connection.Query("SELECT NAME FROM T")->Field(size_t{0}), Variant("a"));
}

INSTANTIATE_TEST_SUITE_P(Engines, LostSessionTest, ::testing::Values(Engine::kPostgresql), testing::EngineParamName());

}  // namespace
}  // namespace corvalo::db
