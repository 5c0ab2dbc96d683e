// Guards `corvalo migrate` as an operator runs it: a site made by a running
// host (visitors, public and private messages, a removed message, a ban, a
// second room, the signing secret) carried from SQLite to PostgreSQL and from
// PostgreSQL to SQLite, every table compared row by row, the derived tables
// rebuilt alike, a visitor's session still good on a host of the target, new
// events numbered past every number the source gave; a non-empty target
// refused unless --force, and the usage errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "automation/ascii.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db/session_pool.h"
#include "db/value_conversion.h"
#include "store/schema/schema.h"
#include "store/site/site_secret.h"
#include "support/http_client.h"
#include "support/run_command.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::CommandResult;
using testing::HttpClient;
using testing::HttpReply;
using testing::RunCorvalo;
using testing::ShellQuoted;

// A SQLite file and a PostgreSQL schema of their own, each empty.
class TwoDatabases {
 public:
  TwoDatabases() {
    const std::string name = "corvalo_m" + std::to_string(::getpid()) + "_" + std::to_string(counter_++);
    directory_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    sqlite_ = "sqlite3://db=" + (directory_ / "site.db").string();
    server_ = testing::TestServer();
    if (server_.empty()) throw std::runtime_error("CORVALO_TEST_PG is not set: run through tools/with-postgres");
    schema_ = name;
    db::Connection admin;
    admin.Open(server_);
    admin.Execute("CREATE SCHEMA " + schema_);
    postgresql_ = server_ + " options='-csearch_path=" + schema_ + "'";
  }
  ~TwoDatabases() {
    db::SessionPool::Discard(sqlite_);
    db::SessionPool::Discard(postgresql_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    db::Connection admin;
    admin.Open(server_);
    admin.Execute("SET client_min_messages TO WARNING");
    admin.Execute("DROP SCHEMA " + schema_ + " CASCADE");
  }
  const std::string& of(db::Engine engine) const { return engine == db::Engine::kSqlite ? sqlite_ : postgresql_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path directory_;
  std::string server_, schema_, sqlite_, postgresql_;
};

// Every row of a table as text, in one order whatever the engine: dates in
// their stored form, numbers without a fraction.
std::vector<std::string> Rows(const std::string& connect, const std::string& table) {
  db::Connection connection;
  connection.Open(connect);
  std::vector<std::string> rows;
  for (auto set = connection.Query("SELECT * FROM " + table); !set->Eof(); set->MoveNext()) {
    std::map<std::string, std::string> fields;  // by column, as the engines order columns alike
    for (size_t i = 0; i < set->FieldCount(); ++i) {
      const automation::Variant value = set->Field(i);
      fields[automation::FoldCase(set->FieldName(i))] = value.IsNull() ? "<null>" : db::StoredForm(value).ToText();
    }
    std::string row;
    for (const auto& [column, value] : fields) row += column + "=" + value + "|";
    // PostgreSQL keeps the event numbers' mark in its sequence, SQLite in
    // COUNTERS: the copy writes it there, and the next number shows it.
    if (table == "COUNTERS" && row.find("name=CHAT.ID_CHAT|") != std::string::npos) continue;
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

int32_t Number(const std::string& connect, const std::string& sql) {
  db::Connection connection;
  connection.Open(connect);
  return connection.Query(sql)->Field(size_t{0}).ToInt32();
}

std::string Migrate(const std::string& from, const std::string& to, const std::string& more, int expected) {
  CommandResult run = RunCorvalo("migrate --from " + ShellQuoted(from) + " --to " + ShellQuoted(to) + more);
  EXPECT_EQ(run.status, expected) << run.output;
  return run.output;
}

class MigrateTest : public ::testing::TestWithParam<db::Engine> {
 protected:
  db::Engine source_engine() const { return GetParam(); }
  db::Engine target_engine() const {
    return GetParam() == db::Engine::kSqlite ? db::Engine::kPostgresql : db::Engine::kSqlite;
  }
  TwoDatabases databases_;
};

// The tables compared after a copy: every one the chat lays out but
// ROOM_VERSION (its numbers only ever move on), and the secret's.
std::vector<std::string> ComparedTables() {
  std::vector<std::string> tables;
  for (const std::string& table : store::TableNames()) {
    if (table != "ROOM_VERSION") tables.push_back(table);
  }
  tables.emplace_back("SITE_SECRET");
  return tables;
}

using Visitor = testing::RoomVisitor;

Visitor Enter(uint16_t port, const std::string& name) { return testing::EnterWithIndex(port, name); }

TEST_P(MigrateTest, CarriesASiteWithItsNumbersAndSessions) {
  const std::string& from = databases_.of(source_engine());
  const std::string& to = databases_.of(target_engine());
  std::string ann_cookie, ann_index;
  {
    testing::ServerProcess server(from);
    Visitor ann = Enter(server.port(), "ann");
    Visitor bo = Enter(server.port(), "bo");
    testing::SendMessage(ann, "héllo, ångström ✓ <b>all</b>", "-1");
    testing::SendMessage(bo, "just for you",
                         std::to_string(Number(from, "SELECT ID_USER FROM USERS WHERE USERNAME = 'ann'")));
    testing::SendMessage(ann, "a message the moderator removes", "-1");
    ann_cookie = ann.client->cookie();
    ann_index = ann.index;
  }
  const int32_t removed = Number(from, "SELECT MAX(ID_CHAT) FROM CHAT");
  for (const std::string& command : {"messages --db " + ShellQuoted(from) + " 1 remove " + std::to_string(removed),
                                     "bans --db " + ShellQuoted(from) + " add name troll --reason 'flooding' --for 7d",
                                     "rooms --db " + ShellQuoted(from) + " add 'Salle à côté'"}) {
    CommandResult run = RunCorvalo(command);
    ASSERT_EQ(run.status, 0) << command << ": " << run.output;
  }
  {
    db::Connection connection;
    connection.Open(from);
    store::ReadOrCreateSiteSecret(connection, "the-site-secret-of-the-source");
  }
  ASSERT_LT(Number(from, "SELECT MAX(ID_CHAT) FROM CHAT"), removed) << "the highest event is the removed one";
  std::map<std::string, std::vector<std::string>> before;
  for (const std::string& table : ComparedTables()) before[table] = Rows(from, table);
  ASSERT_FALSE(before["SITE_SESSION"].empty());
  ASSERT_FALSE(before["ROOM_EVENT_TALLY"].empty());

  const std::string output = Migrate(from, to, "", 0);
  for (const std::string& table : ComparedTables()) {
    EXPECT_EQ(Rows(to, table), before[table]) << table;
    if (table.rfind("ROOM_EVENT", 0) != 0) {
      const std::string line = table + "\t" + std::to_string(Number(from, "SELECT COUNT(*) FROM " + table)) + "\n";
      EXPECT_NE(output.find(line), std::string::npos) << table << " in " << output;
    }
  }
  EXPECT_NE(output.find("the next event is number " + std::to_string(removed + 1)), std::string::npos) << output;
  EXPECT_EQ(Rows(from, "CHAT"), before["CHAT"]) << "the source is left as it was";

  {
    testing::ServerProcess server(to);
    Visitor ann{std::make_unique<HttpClient>(server.port()), ann_index};
    ann.client->SetCookie(ann_cookie);
    testing::SendMessage(ann, "after the move", "-1");
  }
  // Saved under ann's name: her session and the secret came along.
  EXPECT_EQ(Number(to,
                   "SELECT COUNT(*) FROM CHAT INNER JOIN USERS ON USERS.ID_USER = CHAT.ID_USER_FROM"
                   " WHERE USERNAME = 'ann' AND TEXT LIKE '%after the move%'"),
            1);
  EXPECT_GT(Number(to, "SELECT ID_CHAT FROM CHAT WHERE TEXT LIKE '%after the move%'"), removed);

  // A second run meets a target that holds a site: refused and left alone,
  // then replaced with --force.
  const std::vector<std::string> moved_on = Rows(to, "CHAT");
  EXPECT_NE(Migrate(from, to, "", 1).find("the target already holds rows (ROOM 2, USERS"), std::string::npos);
  EXPECT_EQ(Rows(to, "CHAT"), moved_on);
  Migrate(from, to, " --force", 0);
  for (const std::string& table : ComparedTables()) EXPECT_EQ(Rows(to, table), before[table]) << table;
  EXPECT_GT(Number(to, "SELECT MAX(VERSION) FROM ROOM_VERSION"), 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, MigrateTest, ::testing::Values(db::Engine::kSqlite, db::Engine::kPostgresql),
                         [](const ::testing::TestParamInfo<db::Engine>& param) {
                           return "from_" + testing::EngineName(param.param);
                         });

TEST(MigrateFailureTest, RefusalsLeaveTheTargetAlone) {
  TwoDatabases databases;
  const std::string& sqlite = databases.of(db::Engine::kSqlite);
  const std::string& postgresql = databases.of(db::Engine::kPostgresql);
  ASSERT_EQ(RunCorvalo("init-db --db " + ShellQuoted(sqlite)).status, 0);
  ASSERT_EQ(RunCorvalo("rooms --db " + ShellQuoted(sqlite) + " add Lobby").status, 0);
  {
    db::Connection connection;
    connection.Open(postgresql);
    connection.Execute("CREATE TABLE CHAT (ID INTEGER)");
  }
  EXPECT_NE(Migrate(sqlite, postgresql, "", 1).find("table CHAT exists with other columns"), std::string::npos);
  {
    db::Connection connection;
    connection.Open(postgresql);
    connection.Execute("DROP TABLE CHAT");
  }
  // The same database spelt twice: the source's read lock holds the target,
  // and the copy gives up rather than waiting on itself or emptying its source.
  ASSERT_EQ(Migrate(sqlite, postgresql, "", 0).find("error"), std::string::npos);
  const std::vector<std::string> rooms = Rows(postgresql, "ROOM");
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_NE(Migrate(postgresql, postgresql + " ", " --force", 1).find("stayed locked for 5 s by another session"),
            std::string::npos);
  EXPECT_EQ(Rows(postgresql, "ROOM"), rooms);

  struct Case {
    std::string arguments;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"migrate --to " + ShellQuoted(postgresql), 2, "needs --from CONNECT and --to CONNECT"},
      {"migrate --from " + ShellQuoted(sqlite) + " --to " + ShellQuoted(sqlite), 2, "name the same database"},
      {"migrate --from " + ShellQuoted(sqlite) + " --to " + ShellQuoted(postgresql) + " extra", 2, "no operand"},
      {"migrate --from 'mysql://db=x' --to " + ShellQuoted(sqlite), 1, "corvalo migrate: error 1100"},
  };
  for (const Case& c : cases) {
    CommandResult run = RunCorvalo(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ": " << run.output;
  }
  CommandResult help = RunCorvalo("migrate --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--force"), std::string::npos) << help.output;
}

}  // namespace
}  // namespace corvalo
