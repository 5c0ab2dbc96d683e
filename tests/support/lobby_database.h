// A fresh database with the chat's tables and one room, number 1 "Lobby",
// open on `conn_`: the fixture of the store's tests and, below the chat
// object, of the frame and action tests (chat_database.h).
#ifndef CORVALO_TESTS_SUPPORT_LOBBY_DATABASE_H_
#define CORVALO_TESTS_SUPPORT_LOBBY_DATABASE_H_

#include "db/connection.h"
#include "store/schema/schema.h"
#include "support/test_database.h"

namespace corvalo::testing {

class LobbyDatabaseTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    conn_.Open(connect_string());
    store::CreateSchema(conn_);
    conn_.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (1, 'Lobby')");
  }
  // The connection closes before the database goes.
  void TearDown() override {
    conn_.Close();
    DatabaseTest::TearDown();
  }

  db::Connection conn_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_LOBBY_DATABASE_H_
