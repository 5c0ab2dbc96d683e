// Guards taking a break and coming back: what each writes (the event with
// the change, once however often the button is pressed), and where the
// answer sends the browser next.
#include <gtest/gtest.h>

#include "automation/error.h"
#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

// Sends room requests to a chat database on each engine and checks both the page that comes back
// and the rows left behind. Post makes a new page object for each call, so what one request leaves
// for the next travels through the database alone. That makes the order inside a test matter: the
// first test takes the same presence row through a break, a second press, the return and a second
// press of that, with the room's date set back in between.
class PauseTest : public testing::ChatDatabaseTest {
 protected:
  std::string Post(const std::string& query, std::initializer_list<std::pair<const char*, const char*>> form = {}) {
    auto page = NewPage();
    page->chat.SetUserName("ann");
    page->page.request.SetForm("QUERY", query);
    page->page.request.SetForm("ID_ROOM", "1");
    page->page.request.SetForm("ID_CHAT_INDEX", "3");
    for (const auto& [name, value] : form) page->page.request.SetForm(name, value);
    automation::Variant room(1);
    page->chat.ShowRoom(room);
    return page->Output();
  }
  static bool Has(const std::string& page, const std::string& piece) { return page.find(piece) != std::string::npos; }
  testing::RegistryFile no_registry_;
};

TEST_P(PauseTest, PauseThenSearchOnABreakThenComeBack) {
  // The break is marked on this presence row, and its user number 5 is what the page must carry as
  // ID_USER.
  AddPresentUser(5, "ann");
  std::string page = Post("CHAT_USER_DISCONNECT", {{"ID_CHATEVENT", "6"}, {"TEXT", "it's"}});
  // The answer is a form that takes the request's fields on to CHAT_MSG_SAVE in the FHIDE frame.
  // The apostrophe has to come back as &#39; because the attributes are quoted with apostrophes
  // and a raw one would end the value after "it". SORT_ORDER was not posted, so DESC is the
  // default.
  EXPECT_TRUE(Has(page,
                  "<BODY BGCOLOR=#FFCC66 onload='refreshframes();'>\r\n"
                  "<form name='REDIRECT_SAVE' method='POST' action='/chat' target='FHIDE'>\r\n"
                  "<input type=hidden name='QUERY' value='CHAT_MSG_SAVE'>\r\n"
                  "<input type=hidden name='ID_ROOM' value='1'>\r\n<input type=hidden name='ID_USER' value='5'>\r\n"
                  "<input type=hidden name='ID_CHATEVENT' value='6'>\r\n"
                  "<input type=hidden name='ID_CHAT_INDEX' value='3'>\r\n"
                  "<input type=hidden name='TEXT' value='it&#39;s'>\r\n"
                  "<input type=hidden name='SORT_ORDER' value='DESC'>\r\n"
                  "<input type=hidden name='FRAME_SRC' value='FHEADER'>\r\n</form>\r\n</BODY>\r\n</HTML>\r\n"));
  EXPECT_EQ(Text("SELECT PAUSE FROM ROOM_CHATUSER"), "Y");
  EXPECT_EQ(Text("SELECT DATE_LASTEVENT FROM ROOM"), now_.ToText());
  EXPECT_EQ(Text("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER"), "2026-01-01 00:00:00") << "a break is no activity";

  // The first press left this date at now_, so a second press that wrote it again would go
  // unnoticed without setting it back.
  conn_.Execute("UPDATE ROOM SET DATE_LASTEVENT = '2026-01-01 00:00:00'");
  page = Post("CHAT_USER_DISCONNECT", {{"ID_CHATEVENT", "6"}, {"TEXT", "x"}, {"SORT_ORDER", "ASC"}});
  // With the break already recorded there is nothing to save, so the browser goes straight to the
  // message list. The posted ASC is passed on in place of the default.
  EXPECT_TRUE(Has(page, "target='FLIST'>\r\n<input type=hidden name='QUERY' value='CHAT_MSG_LIST'>"));
  EXPECT_TRUE(Has(page, "name='SORT_ORDER' value='ASC'"));
  EXPECT_EQ(Text("SELECT DATE_LASTEVENT FROM ROOM"), "2026-01-01 00:00:00") << "already on a break: nothing changes";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 6"), 1);
  // The event's text is built from the user's name; the posted TEXT, "it's" and then "x", does not
  // end up in it.
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT WHERE ID_CHATEVENT = 6"), "ann takes a break.");

  page = Post("CHAT_USER_CONNECT");
  EXPECT_TRUE(Has(page, "  parent.FSEARCH.document.FORMSEARCH.CRITERIA.value='';\r\n"));
  EXPECT_TRUE(Has(page,
                  "<BODY BGCOLOR=#FFCC66 onLoad='refreshFrames();'>\r\n"
                  "<form name='REDIRECT_SAVE' method='POST' action='/chat' target='FHIDE'>\r\n"
                  "<input type=hidden name='QUERY' value='CHAT_MSG_SAVE'>\r\n"));
  // The request carried no ID_CHATEVENT, so the 7 comes from the handling of the return itself.
  EXPECT_TRUE(Has(page, "<input type=hidden name='ID_CHATEVENT' value='7'>\r\n"));
  // Coming back clears the column to null; a reader must not expect an "N" as the opposite of "Y".
  EXPECT_TRUE(conn_.Query("SELECT PAUSE FROM ROOM_CHATUSER")->Field(size_t{0}).IsNull());
  // The date was still 2026-01-01 after the second press, so now_ here shows that the return
  // itself counts as a room event.
  EXPECT_EQ(Text("SELECT DATE_LASTEVENT FROM ROOM"), now_.ToText());
  Post("CHAT_USER_CONNECT");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 7"), 1) << "a second click records nothing";
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT WHERE ID_CHATEVENT = 7"), "ann comes back.");
}

TEST_P(PauseTest, TheEventsShowTheDisplayName) {
  AddPresentUser(5, "al");
  auto page = NewPage();
  page->chat.SetUserName("al");
  page->chat.SetFirstName("Ann");
  page->chat.SetLastName("Lee");
  page->page.request.SetForm("QUERY", "CHAT_USER_DISCONNECT");
  page->page.request.SetForm("ID_ROOM", "1");
  automation::Variant room(1);
  page->chat.ShowRoom(room);
  // Event 6 is recorded although the form named no event, and the first and last name take the
  // place of the user name "al".
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT WHERE ID_CHATEVENT = 6"), "Ann Lee takes a break.");
  // The event has no sender: who took the break is told by the text alone.
  EXPECT_TRUE(conn_.Query("SELECT ID_USER_FROM FROM CHAT")->Field(size_t{0}).IsNull());
}

TEST_P(PauseTest, AStrangerChangesNoPresence) {
  std::string page = Post("CHAT_USER_DISCONNECT", {{"ID_CHATEVENT", "6"}});
  EXPECT_TRUE(Has(page, "target='FLIST'>"));
  // No presence row was added for ann here, so no user number is found and -1 stands in its place.
  EXPECT_TRUE(Has(page, "<input type=hidden name='ID_USER' value='-1'>"));
  // An event number that is not a number raises an error; it is not quietly replaced by a default.
  EXPECT_THROW(Post("CHAT_USER_DISCONNECT", {{"ID_CHATEVENT", "six"}}), automation::AutomationError);
}

CORVALO_INSTANTIATE_DATABASE_TEST(PauseTest);

}  // namespace
}  // namespace corvalo::core
