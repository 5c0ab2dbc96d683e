// Guards the user list frame: the count and the everybody option, who is
// listed and how, the chosen recipient kept across reloads, and the page
// byte for byte.
#include <gtest/gtest.h>

#include "automation/error.h"
#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using testing::Lines;

// Posts a CHAT_USER_LIST request for room 1 and checks the page that ShowRoom writes. Tests first
// arrange who is present with AddPresentUser, Pause and direct inserts; Users then requests the
// page as one visitor, and Options cuts out the lines of the other users. The totals in the text
// box and in the everybody option include the visitor, but the lines below leave the visitor out.
// For somebody present and not paused, the total is therefore one more than the users listed.
class UserListTest : public testing::ChatDatabaseTest {
 protected:
  std::string Users(const std::string& user, std::initializer_list<std::pair<const char*, std::string>> form = {},
                    const std::function<void(Vintalk&)>& setup = {}, const std::string& agent = "Mozilla/5.0") {
    auto page = NewPage();
    page->chat.SetUserName(user);
    page->page.request.SetServerVariable("HTTP_USER_AGENT", agent);
    page->page.request.SetForm("QUERY", "CHAT_USER_LIST");
    page->page.request.SetForm("ID_ROOM", "1");
    for (const auto& [name, value] : form) page->page.request.SetForm(name, value);
    // Comes after the user name and the form fields, so setup has the last word on the chat's
    // properties before the page is written.
    if (setup) setup(page->chat);
    automation::Variant room(1);
    page->chat.ShowRoom(room);
    return page->Output();
  }
  // Changes existing presence rows only, so the user must be in a room before the call. No room is
  // named: rows in other rooms would be paused as well.
  void Pause(int32_t id) {
    conn_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = " + std::to_string(id));
  }
  // The option lines of the list box after the everybody option.
  static std::string Options(const std::string& page) {
    // The inner find reaches the everybody option, the outer one the end of its line, and 2 skips
    // the \r\n. The page must hold that option: without it npos + 2 wraps round to 1 and nearly
    // the whole page comes back.
    const size_t start = page.find("\r\n", page.find("<option value='-1'")) + 2;
    return page.substr(start, page.find("</SELECT>") - start);
  }
  testing::RegistryFile no_registry_;
};

TEST_P(UserListTest, TheVisitorAlone) {
  AddPresentUser(5, "ann");
  // The carried selection is not a number. It returns in the hidden field with its quote and
  // bracket escaped, and everybody stays selected. A single user, the visitor, gives the singular
  // wording.
  EXPECT_EQ(Users("ann", {{"ID_USER_SELECTED", "x'>"}}),
            Lines({"<HTML>", "<HEAD>", "<SCRIPT>", "function Select_change(){",
                   "   document.Form_Recipient.ID_Recipient.value=document.Form_User.USERS.options[document.Form_User."
                   "USERS.selectedIndex].value;",
                   "   document.FormRefresh.ID_USER_SELECTED.value=document.Form_User.USERS.options[document.Form_User."
                   "USERS.selectedIndex].value;",
                   "}", "</SCRIPT>", "<form name='FormRefresh' method='POST' action='/chat'>"}) +
                "<INPUT TYPE=hidden NAME=QUERY VALUE='CHAT_USER_LIST'><INPUT TYPE=hidden NAME='ID_ROOM' VALUE='1'>"
                "<INPUT TYPE=hidden NAME='ID_USER_SELECTED' VALUE='x&#39;&gt;'>" +
                Lines({"</form>", "</HEAD>", "<BODY bgcolor=#E6E6E6>",
                       "<table class='Cell' width='200' bgcolor=#E6E6E6 border=0 cellspacing=2 cellpadding=0 "
                       "bordercolorlight='black'>",
                       "<tr>", "<form method=post name='Form_Recipient' action='javascript:void(0);'>"}) +
                "<td >" +
                Lines({"<font size=3 face=helv,helvetica>",
                       "<input type=text STYLE='width=100%' size=16 STYLE='color=black' maxlength=100 name=Recipient "
                       "READONLY=true value='1 user connected'>",
                       "</font>", "<input type=hidden name=ID_Recipient value='-1'>", "</td>", "</tr>", "</form>",
                       "<tr class='Cell'>"}) +
                "<td>" +
                Lines({"<form method=post name='Form_User' action='javascript:void(0);'>",
                       "<SELECT name=USERS size=5 STYLE='width=100%' class='Cell' onChange=Select_change()>",
                       "<option value='-1' STYLE='color=black' selected>everybody (1 connected)</option>", "</SELECT>",
                       "</td>", "</tr>", "</form>", "</table>", "<SCRIPT>",
                       "document.Form_Recipient.ID_Recipient.value=document.Form_User.USERS.options[document.Form_User."
                       "USERS.selectedIndex].value;",
                       "</SCRIPT>", "</BODY>", "</HTML>"}));
}

TEST_P(UserListTest, CountsAndWhoIsListed) {
  AddPresentUser(5, "ann");
  AddPresentUser(6, "bo");
  AddPresentUser(7, "cy");
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME, LASTNAME) VALUES (8, 'd', 'Dee', '<Ray>')");
  // A last visit months before the test clock's December date still counts: the list goes by the
  // presence row and PAUSE, not by idle time.
  conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 8, '2026-01-01 00:00:00')");
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME) VALUES (9, 'eve<b>', 'Eve')");
  conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (2, 9, '2026-01-01 00:00:00')");
  // Five users now have presence rows but 3 are counted: ann, bo and user 8. cy is paused, and eve
  // is in room 2.
  Pause(7);
  const std::string page = Users("ann");
  // Here size stands before the first STYLE, while the page for a single user has them the other
  // way round. Each order is matched as written.
  EXPECT_NE(page.find("<input type=text size=16 STYLE='width=100%' STYLE='color=black' maxlength=100 name=Recipient "
                      "READONLY=true value='3 users connected'>\r\n"),
            std::string::npos);
  EXPECT_NE(page.find("<option value='-1' STYLE='color=black' selected>everybody (3 connected)</option>\r\n"),
            std::string::npos);
  // Databases differ in where a null sorts by default, so the place of bo, who has no first or
  // last name, is pinned here. User 8 appears under first and last name instead of the user name
  // d.
  EXPECT_EQ(Options(page), Lines({"<option value='6' STYLE='color=black'>bo</option>",
                                  "<option value='8' STYLE='color=black'>Dee&nbsp&lt;Ray&gt;</option>"}))
      << "not the visitor, not the paused cy, not eve of another room; users without names first";

  // cy is paused already, so these two pauses and the delete leave nobody to count, not even ann,
  // who asks for the page.
  Pause(5);
  Pause(6);
  conn_.Execute("DELETE FROM ROOM_CHATUSER WHERE ID_USER = 8");
  // This agent string brings in the STYLE block checked below; the French page, requested with the
  // usual agent, must not have it.
  const std::string alone = Users("ann", {}, {}, "Mozilla/4.0 (compatible; MSIE 6.0)");
  EXPECT_NE(alone.find("value='0 users connected'>"), std::string::npos);
  EXPECT_NE(alone.find(">everybody (0 connected)</option>"), std::string::npos);
  EXPECT_NE(alone.find(Lines({"</SCRIPT>", "<STYLE>", "<!--", ".Cell {height:100%}", "-->", "</STYLE>"}) +
                       "<form name='FormRefresh'"),
            std::string::npos);

  // This visitor has no presence row, so the count stays 0. The size of 8 replaces the 5 seen in
  // the page for a lone visitor.
  const std::string french = Users("nobody", {}, [](Vintalk& chat) {
    chat.SetLanguage("FR");
    chat.SetUserListSize(8);
  });
  EXPECT_NE(french.find("value='0 utilisateurs connectés'>"), std::string::npos);
  EXPECT_NE(french.find(">tout le monde (0 connectés)</option>"), std::string::npos);
  EXPECT_NE(french.find("<SELECT name=USERS size=8 STYLE="), std::string::npos);
  EXPECT_EQ(french.find("<STYLE>"), std::string::npos);
}

TEST_P(UserListTest, OnlyAVisitorPresentInTheRoomSeesWhoIsThere) {
  AddPresentUser(5, "ann");
  AddPresentUser(6, "bo");
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (7, 'cy')");
  // A registered user who is not in the room, an unknown name and an empty name: all three get a
  // count of 0 although ann and bo are present.
  for (const char* outsider : {"cy", "nobody", ""}) {
    SCOPED_TRACE(outsider);
    const std::string page = Users(outsider);
    EXPECT_EQ(Options(page), "");
    EXPECT_NE(page.find("value='0 users connected'>"), std::string::npos);
  }
  // The counter-check: ann sees bo in the same room, so the empty lists above do not come from an
  // empty room.
  EXPECT_NE(Options(Users("ann")), "");
}

TEST_P(UserListTest, TheChosenRecipientSurvivesAReload) {
  AddPresentUser(5, "ann");
  AddPresentUser(6, "bo");
  AddPresentUser(7, "cy");
  // The selection is read as a number, so " 07" marks user 7. -1 stands for everybody, whose line
  // Options cuts off. Empty text, abc, and 9, who is not in the room, mark none of the listed
  // users.
  struct Case {
    const char* selected;
    const char* marked;  // the option carrying "selected", or nullptr
  } cases[] = {{"7", "7"}, {" 07", "7"}, {"-1", nullptr}, {"", nullptr}, {"abc", nullptr}, {"9", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    const std::string options = Options(Users("ann", {{"ID_USER_SELECTED", c.selected}}));
    if (c.marked == nullptr) {
      EXPECT_EQ(options.find("selected"), std::string::npos);
    } else {
      EXPECT_NE(options.find("<option selected value='" + std::string(c.marked) + "'"), std::string::npos);
      // Equal first and last positions mean that the word occurs exactly once.
      EXPECT_EQ(options.find("selected"), options.rfind("selected")) << "one option only";
    }
  }
}

TEST_P(UserListTest, FailuresAndNoDatabase) {
  auto page = NewPage();
  page->page.request.SetForm("ID_ROOM", "1) OR (1=1");
  // ShowUser is called directly here, without ShowRoom. A room that is not a plain number throws
  // instead of giving a page.
  EXPECT_THROW(page->chat.ShowUser(), automation::AutomationError);
  auto down = NewPage();
  down->chat.SetConnectString("sqlite3://db=/nonexistent/dir/x.db");
  down->chat.ShowUser();
  // The head and the BODY tag are written before the failure shows, so the message ends a page
  // that is cut short there.
  EXPECT_TRUE(down->Output().ends_with("<BODY bgcolor=#E6E6E6>\r\nBase de donnée indisponible."));
}

CORVALO_INSTANTIATE_DATABASE_TEST(UserListTest);

}  // namespace
}  // namespace corvalo::core
