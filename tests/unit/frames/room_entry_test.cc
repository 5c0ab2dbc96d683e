// Guards room entry: the redirect page and the refusals byte for byte, the
// message index, registration and its undoing (never beside another spelling
// of a registered name), and the details refresh.
#include <gtest/gtest.h>

#include "automation/error.h"
#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using automation::Variant;
using testing::Lines;

// Enters rooms through Connect on a new page, compares the page text, and reads the tables to see
// what the entry left behind. Enter names the visitor, runs the optional setup and connects, while
// Redirect builds the page an admitted visitor gets. The pages of one test share a database, so
// the user, presence and event rows of an earlier entry decide how a later one ends. That is why
// tests delete rows between entries: it takes them to the case they want.
class RoomEntryTest : public testing::ChatDatabaseTest {
 protected:
  // Enters room `room` as `name` and returns the page written.
  std::string Enter(const std::string& name, Variant room = Variant(1),
                    const std::function<void(Vintalk&)>& setup = {}) {
    auto page = NewPage();
    page->chat.SetUserName(name);
    // Runs after the name is set and before Connect, so the properties it sets are in place when
    // the entry is decided.
    if (setup) setup(page->chat);
    page->chat.Connect(room);
    return page->Output();
  }
  static std::string Redirect(int32_t room, int32_t index) {
    return Lines({"<HTML>", "<body onload='javascript:document.REDIRECT_FRAME.submit();'>",
                  "<form name='REDIRECT_FRAME' method='POST' action='/chat'>",
                  "<input type=hidden name='QUERY' value='CHAT_FRAME'>",
                  "<input type=hidden name='ID_ROOM' value='" + std::to_string(room) + "'>",
                  "<input type=hidden name='ID_CHAT_INDEX' value='" + std::to_string(index) + "'>", "</form>",
                  "</body>", "</HTML>"});
  }
  testing::RegistryFile no_registry_;
};

TEST_P(RoomEntryTest, NewUserEntersAnEmptyRoom) {
  // -1 is the index for a room without events; the entry's own message, stored as the first event,
  // is not counted yet.
  EXPECT_EQ(Enter("ann"), Redirect(1, -1));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'ann'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_ROOM = 1 AND PAUSE IS NULL"), 1);
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT"), "ann has entered the room.");
  EXPECT_EQ(Scalar("SELECT ID_CHATEVENT FROM CHAT"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_USER_FROM IS NULL AND ID_USER_TO IS NULL"), 1);
  // Entry moves the room's stamp to the clock's time. The heartbeat page compares this stamp to
  // decide whether the user list must reload.
  EXPECT_EQ(Text("SELECT DATE_LASTEVENT FROM ROOM"), now_.ToText());
}

TEST_P(RoomEntryTest, MessageIndex) {
  AddEvents(1, 25);
  // With 25 events the index is 26 minus last_msg_nb, but at least 1: 10 gives 16, 24 gives 2, and
  // 30 would give -4 and becomes 1. 0 follows the same rule and gives 26, while -1 is a case of
  // its own and gives 0.
  struct Case {
    int16_t last_msg_nb;
    int32_t index;
  } cases[] = {{10, 16}, {30, 1}, {25, 1}, {24, 2}, {-1, 0}, {0, 26}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_msg_nb);
    // A new name for each case, since the users of earlier cases are still present and would be
    // refused.
    const std::string name = "user" + std::to_string(n++);
    // Each entry adds an event; the index is taken before it is stored.
    conn_.Execute("DELETE FROM CHAT WHERE ID_CHAT > 25");
    conn_.Execute("DELETE FROM ROOM_CHAT WHERE ID_CHAT > 25");
    EXPECT_EQ(Enter(name, Variant(1), [&](Vintalk& chat) { chat.SetLastMsgNb(c.last_msg_nb); }), Redirect(1, c.index));
  }
}

TEST_P(RoomEntryTest, RefusalsAndTheirEffects) {
  AddPresentUser(5, "bo");
  const std::string in_use =
      Lines({"<HTML>", "<body>"}) + "A user has already this username, please choose another username" +
      Lines({"<BR>", "<a href='javascript:top.close();'>Back to the authentication page</a>", "</body>", "</HTML>"});
  EXPECT_EQ(Enter("bo"), in_use);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0) << "a refusal stores nothing";

  // This refusal links to the close address set below, with its & escaped. The refusal above had
  // no such address and closes the window instead.
  const std::string no_room = Lines({"<HTML>", "<body>"}) +
                              "The room you try to reach doesn't exist. You can't connect." +
                              Lines({"<BR>",
                                     "<a href=\"javascript:top.open('/?from=chat&amp;x=1','_self');\">Back to the "
                                     "authentication page</a>",
                                     "</body>", "</HTML>"});
  EXPECT_EQ(Enter("cy", Variant(9), [](Vintalk& chat) { chat.SetCloseActionHref("/?from=chat&x=1"); }), no_room);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'cy'"), 0) << "registered now, removed again";
  // Takes away bo's presence, so that a name in use is not what turns the next entry away.
  conn_.Execute("DELETE FROM ROOM_CHATUSER");
  Enter("bo", Variant(9));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME = 'bo'"), 1) << "a known user stays";

  // Registered by the chat (KeepUserInfo) and gone: another spelling of its
  // name is not registered beside it.
  EXPECT_EQ(Enter("Dee"), Redirect(1, -1));
  conn_.Execute("DELETE FROM ROOM_CHATUSER");
  for (const char* name : {"DEE", "dee ", "D\u0435e"}) {  // the last with a Cyrillic e
    SCOPED_TRACE(name);
    EXPECT_EQ(Enter(name), in_use);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS WHERE USERNAME <> 'bo'"), 1);
  EXPECT_EQ(Enter("Dee"), Redirect(1, 1)) << "the registered user itself, after its first entry's event";
}

TEST_P(RoomEntryTest, NoNameMeansNoDatabase) {
  auto page = NewPage();
  // A connection attempt here would fail. The complete page below shows that the missing name is
  // dealt with first.
  page->chat.SetConnectString("postgresql://host=127.0.0.1 port=1 dbname=none");
  page->chat.SetLanguage("FR");
  page->chat.SetCloseActionHref("/");
  page->chat.Connect(Variant(1));
  EXPECT_EQ(page->Output(),
            Lines({"<HTML>", "<script>alert('Vous n\\'êtes pas authentifié : vous devez vous enregistrer');</script>",
                   "<body onload='document.BACK.submit();'>", "<form name='BACK' method='POST' action='/'>",
                   "<input type=hidden name='empty'>", "</form>", "</body>", "</HTML>"}));
}

TEST_P(RoomEntryTest, DeadDatabaseAndBadRoomNumber) {
  auto page = NewPage();
  page->chat.SetUserName("ann");
  page->chat.SetConnectString("sqlite3://db=/no/such/folder/x.db");
  page->chat.Connect(Variant(1));
  EXPECT_EQ(page->Output(), "<HTML>\r\nBase de donnée indisponible.");
  auto bad = NewPage();
  bad->chat.SetUserName("ann");
  // The room number is checked before anything is written or registered: the page stays empty and
  // ann gets no USERS row.
  EXPECT_THROW(bad->chat.Connect(Variant("1; DROP TABLE ROOM")), automation::AutomationError);
  EXPECT_EQ(bad->Output(), "");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 0);
}

TEST_P(RoomEntryTest, KnownUserDetailsRefresh) {
  conn_.Execute(
      "INSERT INTO USERS (ID_USER, USERNAME, LASTNAME, FIRSTNAME, EMAIL) VALUES (3, 'ann', 'Lee', NULL, 'old@x')");
  // Covers three cases in one entry: a new value over a stored one (EMAIL), no new value over a
  // stored one (LASTNAME), and a new value over a stored null (FIRSTNAME). The page itself is not
  // looked at.
  Enter("ann", Variant(1), [](Vintalk& chat) {
    chat.SetEmail("new@x");
    chat.SetFirstName("Ann");
  });
  EXPECT_EQ(Text("SELECT EMAIL FROM USERS WHERE ID_USER = 3"), "new@x");
  EXPECT_EQ(Text("SELECT LASTNAME FROM USERS WHERE ID_USER = 3"), "Lee") << "an empty property clears nothing";
  EXPECT_TRUE(conn_.Query("SELECT FIRSTNAME FROM USERS WHERE ID_USER = 3")->Field(size_t{0}).IsNull())
      << "a stored null is never replaced";
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT"), "ann has entered the room.") << "the identity needs both names";
}

// TEST_P only defines the tests; GoogleTest has no parameter to run them with until the suite is
// instantiated.
CORVALO_INSTANTIATE_DATABASE_TEST(RoomEntryTest);

}  // namespace
}  // namespace corvalo::core
