// A chat object on an in-memory page over a fresh database with the chat's
// tables and room 1 (lobby_database.h): the fixture of the frame and action
// tests.
#ifndef CORVALO_TESTS_SUPPORT_CHAT_DATABASE_H_
#define CORVALO_TESTS_SUPPORT_CHAT_DATABASE_H_

#include <memory>
#include <string>

#include "db/connection.h"
#include "db/recordset.h"
#include "support/chat_page.h"
#include "support/lobby_database.h"

namespace corvalo::testing {

class ChatDatabaseTest : public LobbyDatabaseTest {
 protected:
  // A new page (a new request) with the chat object started on it.
  std::unique_ptr<ChatPage> NewPage() {
    auto page = std::make_unique<ChatPage>();
    page->chat.SetConnectString(connect_string());
    page->page.server.SetNow(now_);
    return page;
  }

  std::string Text(const std::string& sql) { return conn_.Query(sql)->Field(size_t{0}).ToText(); }

  // Adds a user present in room 1 and returns its number.
  int32_t AddPresentUser(int32_t id, const std::string& name) {
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (" + std::to_string(id) + ", ?)",
                  {automation::Variant(name)});
    conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, " + std::to_string(id) +
                  ", '2026-01-01 00:00:00')");
    return id;
  }

  // Adds `count` events to room 1, numbered from `first`.
  void AddEvents(int32_t first, int32_t count) {
    db::WriteTransaction transaction(conn_, {"CHAT", "ROOM_CHAT"});
    for (int64_t id = first; id < int64_t{first} + count; ++id) {
      conn_.Execute("INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, TEXT, DATE_CREATION) VALUES (" + std::to_string(id) +
                    ", 3, 'm', '2026-01-01 00:00:00')");
      conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, " + std::to_string(id) + ")");
    }
    transaction.Commit();
  }

  automation::DateTime now_ = *automation::DateTime::FromCivil(2026, 12, 22, 10, 30, 0);
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_CHAT_DATABASE_H_
