// Guards leaving a room: a quit, a reported time-out, the three outcomes, the
// kept registration, a report that comes twice, and the relay that stores
// nothing however often it comes.
#include <gtest/gtest.h>

#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

// Checks what leaving a room does to the database and what it answers, by sending real form posts
// through ShowRoom. Quit sends the leave request on a new page and keeps the answer; Relay reads
// the hidden fields out of that answer and posts them on another new page, so the two steps share
// only those fields and the database. Tests first put users in the room, then call Quit and count
// rows. Where Relay follows, the counts after it show that the event came from the leave alone.
class LeaveTest : public testing::ChatDatabaseTest {
 protected:
  // The text is taken out of the page before the page moves into holder, which then owns it for as
  // long as the answer lives.
  struct Answer {
    std::string page;
    std::unique_ptr<testing::ChatPage> holder;
  };
  // The visitor who asks and the user who leaves are separate arguments, so a test can have one
  // user report another. The frame source separates a toolbar quit (FHEADER) from a time-out
  // report (FSYNC). The setup function runs last before ShowRoom, so it can change the settings
  // made here.
  Answer Quit(const std::string& visitor, int32_t leaving, const std::string& frame_src,
              const std::function<void(Vintalk&)>& setup = {}) {
    auto page = NewPage();
    page->chat.SetUserName(visitor);
    page->chat.SetUserTimeOut(60);
    page->page.request.SetForm("QUERY", "CHAT_QUIT");
    page->page.request.SetForm("ID_ROOM", "1");
    page->page.request.SetForm("ID_USER", std::to_string(leaving));
    page->page.request.SetForm("FRAME_SRC", frame_src);
    page->page.request.SetForm("ID_CHAT_INDEX", "3");
    if (setup) setup(page->chat);
    automation::Variant room(1);
    page->chat.ShowRoom(room);
    std::string text = page->Output();
    return {text, std::move(page)};
  }
  // Posts the form the leave answer wrote to the save action, as the browser does.
  std::string Relay(const Answer& answer) {
    // Finds a field by its exact spelling in the answer and returns what stands before the next
    // quote: NAME='ID_CHATEVENT' value='2' gives 2. A field the answer lacks gives an empty
    // string, which is then posted as an empty value.
    auto field = [&](const std::string& name) {
      const std::string key = "NAME='" + name + "' value='";
      size_t at = answer.page.find(key);
      if (at == std::string::npos) return std::string();
      at += key.size();
      return answer.page.substr(at, answer.page.find('\'', at) - at);
    };
    // Unlike Quit, this sets no user name: the relay is identified only by the fields it carries.
    auto page = NewPage();
    for (const char* name : {"QUERY", "ID_ROOM", "NAME_USER", "ID_CHATEVENT", "ID_CHAT_INDEX", "FRAME_SRC"}) {
      page->page.request.SetForm(name, field(name));
    }
    automation::Variant room(1);
    page->chat.ShowRoom(room);
    return page->Output();
  }
  testing::RegistryFile no_registry_;
};

TEST_P(LeaveTest, QuitFromTheToolbar) {
  // The rows are written by hand because the event text uses first and last name; users made by
  // AddPresentUser appear under their user name, as "bo" does below.
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME, LASTNAME) VALUES (5, 'ann', 'Ann', 'Lee')");
  conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 5, '2026-12-22 10:29:00')");
  Answer answer = Quit("ann", 5, "FHEADER");
  const std::string disconnect =
      "<SCRIPT>\r\n parent.FBOTTOM.document.FORM_CONNECTED.CONNECTED.value='false';\r\n</SCRIPT>\r\n";
  // Compares the start of the page, so the script must come before anything else.
  EXPECT_EQ(answer.page.substr(0, disconnect.size()), disconnect);
  // One search string covers four fields, so their order and line ends count too. The source
  // posted as FHEADER comes back as CHAT_EXIT.
  EXPECT_NE(answer.page.find("<input type=hidden NAME='NAME_USER' value='Ann Lee'>\r\n"
                             "<input type=hidden NAME='ID_CHATEVENT' value='2'>\r\n"
                             "<input type=hidden NAME='ID_CHAT_INDEX' value='3'>\r\n"
                             "<input type=hidden NAME='FRAME_SRC' value='CHAT_EXIT'>\r\n"),
            std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 0) << "KeepUserInfo false";
  EXPECT_EQ(Text("SELECT DATE_LASTEVENT FROM ROOM"), now_.ToText());
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT WHERE ID_CHATEVENT = 2"), "Ann Lee left the room.")
      << "the event is stored with the leave";
  // The relay closes the window; posted again and again it stores nothing more.
  for (int i = 0; i < 5; ++i) EXPECT_NE(Relay(answer).find("<SCRIPT>top.close();</SCRIPT>"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 2"), 1);
}

TEST_P(LeaveTest, KeepUserInfoKeepsTheRegistration) {
  AddPresentUser(5, "ann");
  Quit("ann", 5, "FHEADER", [](Vintalk& chat) { chat.SetKeepUserInfo(true); });
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 1);
}

TEST_P(LeaveTest, TimeOutReportedByTwoWindowsActsOnce) {
  AddPresentUser(5, "ann");
  AddPresentUser(7, "bo");
  // Gives ann a recent visit, while bo keeps the old date from AddPresentUser, so bo alone is past
  // the limit.
  conn_.Execute("UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '2026-12-22 10:29:30' WHERE ID_USER = 5");
  Answer first = Quit("ann", 7, "FSYNC");
  Answer second = Quit("ann", 7, "fsync");
  // Reporting another user gives CHAT_TIMEOUT and event 5, where a visitor's own leave gives
  // CHAT_EXIT.
  EXPECT_NE(first.page.find("NAME='FRAME_SRC' value='CHAT_TIMEOUT'"), std::string::npos);
  EXPECT_NE(first.page.find("NAME='ID_CHATEVENT' value='5'"), std::string::npos);
  EXPECT_EQ(second.page, "") << "nothing left to do";
  Relay(first);
  Relay(first);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 1);
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT WHERE ID_CHATEVENT = 5"), "bo left the room (timeout).");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 5"), 1);
}

TEST_P(LeaveTest, OwnTimeOutClosesTheWindow) {
  AddPresentUser(5, "ann");
  Answer answer = Quit("ann", 5, "FSYNC");
  EXPECT_NE(answer.page.find("CONNECTED.value='false'"), std::string::npos);
  EXPECT_NE(answer.page.find("NAME='FRAME_SRC' value='CHAT_EXIT'"), std::string::npos);
}

TEST_P(LeaveTest, NobodyElseCanBeRemoved) {
  AddPresentUser(5, "ann");
  AddPresentUser(7, "bo");
  // No WHERE clause: both users get a recent visit, so a time-out report has no ground either.
  conn_.Execute("UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '2026-12-22 10:29:59'");
  for (const char* frame_src : {"FSYNC", "FHEADER"}) {
    SCOPED_TRACE(frame_src);
    EXPECT_EQ(Quit("ann", 7, frame_src).page, "") << "bo is neither the visitor nor expired";
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 2);
  // An unknown origin removes the visitor but relays no event.
  Answer other = Quit("ann", 5, "ELSEWHERE");
  EXPECT_EQ(other.page.find("form_close"), std::string::npos);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER"), 1);
}

TEST_P(LeaveTest, ARegistrationStaysWhileTheUserIsInAnotherRoom) {
  conn_.Execute("INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (2, 'Other')");
  AddPresentUser(5, "ann");
  conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (2, 5, '2026-12-22 10:29:00')");
  Quit("ann", 5, "FHEADER");
  // The user's registration goes only with the last room: room 2 still holds ann, so her USERS row
  // must survive although KeepUserInfo is not set.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM USERS"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHATUSER WHERE ID_ROOM = 2"), 1);
}

CORVALO_INSTANTIATE_DATABASE_TEST(LeaveTest);

}  // namespace
}  // namespace corvalo::core
