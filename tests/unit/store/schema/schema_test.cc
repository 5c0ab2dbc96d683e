// Guards the laying out of the tables: idempotence, refusal of foreign
// tables, the keys that keep data whole, the text-length limit, and several
// processes laying out one new database at once.
#include "store/schema/schema.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "db/db_error.h"
#include "db/recordset.h"
#include "store/chat/room_list.h"
#include "store/schema/name_key.h"
#include "store/schema/search_fold.h"
#include "support/test_database.h"

namespace corvalo::store {
namespace {

using automation::Variant;

class SchemaTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    testing::DatabaseTest::SetUp();
    connection_.Open(connect_string());
  }
  long long Count(const std::string& table) {
    auto rows = connection_.Query("SELECT COUNT(*) FROM " + table);
    return rows->Field(size_t{0}).ToInt32();
  }
  db::Connection connection_;
};

TEST_P(SchemaTest, CreatesTheFiveTablesAndRunsAgainUnchanged) {
  CreateSchema(connection_);
  connection_.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'Lobby')");
  CreateSchema(connection_);
  EXPECT_EQ(Count("ROOM"), 1) << "a second run keeps the rows";
  // The room's version row follows the room.
  for (const std::string& table : TableNames()) {
    EXPECT_EQ(Count(table), table == "ROOM" || table == "ROOM_VERSION" ? 1 : 0) << table;
  }
}

TEST_P(SchemaTest, RefusesATableWithOtherColumns) {
  connection_.Execute("CREATE TABLE USERS (ID_USER INTEGER, NAME VARCHAR(20))");
  try {
    CreateSchema(connection_);
    FAIL() << "expected a schema error";
  } catch (const SchemaError& e) {
    EXPECT_NE(std::string(e.what()).find("table USERS"), std::string::npos) << e.what();
  }
  // Nothing else was created either.
  EXPECT_THROW(Count("ROOM"), db::DbError);
}

TEST_P(SchemaTest, KeysRefuseDuplicates) {
  CreateSchema(connection_);
  struct Case {
    const char* first;
    const char* duplicate;
  } cases[] = {
      {"INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'A')", "INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'B')"},
      {"INSERT INTO USERS (ID_USER, USERNAME) VALUES (1, 'ann')",
       "INSERT INTO USERS (ID_USER, USERNAME) VALUES (2, 'ann')"},
      {"INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 1, '2026-01-01 00:00:00')",
       "INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 1, '2026-01-01 00:00:01')"},
      {"INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (1, 3, 'a', '2026-01-01 00:00:00')",
       "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (1, 3, 'b', '2026-01-01 00:00:00')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplicate);
    connection_.Execute(c.first);
    EXPECT_THROW(connection_.Execute(c.duplicate), db::DbError);
  }
  // Leftover links of pruned events may repeat; the links carry no key.
  connection_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 1)");
  connection_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 1)");
}

TEST_P(SchemaTest, TextHoldsTwoHundredFiftyFiveCharactersAndNoMore) {
  CreateSchema(connection_);
  const std::string insert =
      "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (?, 3, ?, '2026-01-01 00:00:00')";
  // 255 characters of two bytes each still fit: the limit counts characters.
  std::string accents;
  for (int i = 0; i < 255; ++i) accents += "é";
  connection_.Execute(insert, {Variant(1), Variant(accents)});
  EXPECT_THROW(connection_.Execute(insert, {Variant(2), Variant(std::string(256, 'x'))}), db::DbError);
  EXPECT_EQ(Count("CHAT"), 1);
  auto rows = connection_.Query("SELECT TEXT FROM CHAT");
  EXPECT_EQ(rows->Field("TEXT").ToText(), accents);
}

// Hosts started together on an empty database: each process lays out the
// tables and seeds the first room; all succeed and the room is there once.
// The processes open their sessions one after the other, then lay out the
// tables all at once: what is raced here is the laying out.
TEST_P(SchemaTest, ADatabaseMadeBeforeTheNameKeysGetsThemFilled) {
  CreateSchema(connection_);
  const char* rows[] = {
      "INSERT INTO USERS (ID_USER, USERNAME) VALUES (1, 'Alice')",
      "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (1, 3, 'CAF\u00C9', '2026-01-01 00:00:00')",
      ("INSERT INTO SITE_SESSION (ID_SESSION, KIND, USERNAME, CHATNAME, DATE_EXPIRES)"
       " VALUES ('s1', 'C', 'Alice', 'Alice', '2030-01-01 00:00:00')"),
      "INSERT INTO SITE_NAME_HOLDER (USERNAME, ID_SESSION, DATE_TAKEN) VALUES ('Alice', 's1', '2026-01-01 00:00:00')",
      "INSERT INTO SITE_NAME_HOLDER (USERNAME, ID_SESSION, DATE_TAKEN) VALUES ('ALICE', 's2', '2026-01-01 00:00:00')",
      "INSERT INTO SITE_BAN (ID_BAN, KIND, BAN_VALUE, DATE_CREATED) VALUES (1, 'N', 'MALLORY', '2026-01-01 00:00:00')",
  };
  for (const char* row : rows) connection_.Execute(row);
  // As the database was before the keys: no key tables, their triggers or columns.
  const bool pg = connection_.engine() == db::Engine::kPostgresql;
  for (const char* trigger :
       {"TR_USERS_COPY_0 ON USERS", "TR_USERS_COPY_1 ON USERS", "TR_CHAT_COPY_0 ON CHAT", "TR_CHAT_COPY_1 ON CHAT"}) {
    std::string name = trigger;
    if (!pg) name = name.substr(0, name.find(' '));
    connection_.Execute("DROP TRIGGER " + name);
  }
  for (const char* old :
       {"DROP INDEX IX_SITE_BAN_KEY", "ALTER TABLE SITE_BAN DROP COLUMN NAME_KEY",
        "ALTER TABLE SITE_SESSION DROP COLUMN NAME_KEY", "DROP TABLE USER_NAME_KEY", "DROP TABLE CHAT_FOLDED",
        "DROP INDEX IX_SITE_POSTER_SAVE_KEY", "ALTER TABLE SITE_POSTER DROP COLUMN SAVE_KEY"}) {
    connection_.Execute(old);
  }
  CreateSchema(connection_);
  auto text = [&](const std::string& sql) { return connection_.Query(sql)->Field(size_t{0}).ToText(); };
  EXPECT_EQ(text("SELECT NAME_KEY FROM USER_NAME_KEY WHERE ID_USER = 1"), NameKey("Alice"));
  EXPECT_EQ(text("SELECT FOLDED_TEXT FROM CHAT_FOLDED WHERE ID_CHAT = 1"), SearchFold("CAF\u00C9"));
  EXPECT_EQ(text("SELECT NAME_KEY FROM SITE_SESSION WHERE ID_SESSION = 's1'"), NameKey("Alice"));
  EXPECT_EQ(text("SELECT NAME_KEY FROM SITE_BAN WHERE ID_BAN = 1"), NameKey("mallory"));
  EXPECT_EQ(Count("SITE_NAME_HOLDER"), 1) << "two holds of one key are one";
  EXPECT_EQ(text("SELECT USERNAME FROM SITE_NAME_HOLDER"), NameKey("alice"));
  // And the saves' keys, which a save run again after a failover looks for.
  EXPECT_EQ(Count("SITE_POSTER"), 0);
  connection_.Execute("INSERT INTO SITE_POSTER (ID_CHAT, ADDRESS, SAVE_KEY) VALUES (1, '', 'k')");
  // A rename by hand drops the key, which the next start makes again.
  connection_.Execute("UPDATE USERS SET USERNAME = 'Bob' WHERE ID_USER = 1");
  EXPECT_EQ(Count("USER_NAME_KEY"), 0);
  CreateSchema(connection_);
  EXPECT_EQ(text("SELECT NAME_KEY FROM USER_NAME_KEY WHERE ID_USER = 1"), NameKey("bob"));
}

TEST_P(SchemaTest, ProcessesStartedTogetherAllSucceedAndSeedOneLobby) {
  constexpr int kProcesses = 6;
  int gate[2];
  int ready[2];
  ASSERT_EQ(::pipe(gate), 0);
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child opens sessions of its own (the parent has none of this
      // string), says so, waits for the others, then runs what `corvalo
      // serve` runs at start.
      ::close(gate[1]);
      ::close(ready[0]);
      int status = 0;
      bool opened = false;
      try {
        db::Connection connection;
        connection.Open(connect_string());
        opened = true;
        if (::write(ready[1], "r", 1) != 1) ::_exit(2);
        char byte;
        while (::read(gate[0], &byte, 1) > 0) {
        }
        CreateSchema(connection, AddFirstRoom);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", i, e.what());
        if (!opened && ::write(ready[1], "f", 1) != 1) ::_exit(2);
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'r') << "process " << i << " could not open the database";
  }
  ::close(gate[0]);
  ::close(gate[1]);  // all start at once
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process failed to lay out the tables";
  }
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(Count("ROOM"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM WHERE ID_ROOM = 1 AND TITLE = 'Lobby'"), 1);
  for (const std::string& table : TableNames()) EXPECT_NO_THROW(Count(table)) << table;
}

CORVALO_INSTANTIATE_DATABASE_TEST(SchemaTest);

}  // namespace
}  // namespace corvalo::store
