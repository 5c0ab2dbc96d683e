// Guards the header toolbar in both states and the search and column-header
// frames, byte for byte where the pieces matter to the browser.
#include <gtest/gtest.h>

#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using testing::Lines;

// Checks the small frames around the message list: the toolbar with its pause, reconnect and quit
// buttons, the search form and the column captions. Header requests the toolbar through ShowRoom
// for a given user and language, and the presence row in the database decides which buttons are
// active. The search and caption tests call their page methods directly on a plain ChatPage,
// without the database fixture. Both kinds compare the exact markup, because the script in each
// frame finds its forms and images by name.
class ToolbarTest : public testing::ChatDatabaseTest {
 protected:
  std::string Header(const std::string& user, const std::string& language = "EN") {
    auto page = NewPage();
    page->chat.SetUserName(user);
    page->chat.SetLanguage(language);
    page->page.request.SetQuery("QUERY", "CHAT_HEADER");
    page->page.request.SetQuery("ID_ROOM", "1");
    page->page.request.SetQuery("ID_CHAT_INDEX", "4");
    automation::Variant room(1);
    page->chat.ShowRoom(room);
    return page->Output();
  }
  static bool Has(const std::string& page, const std::string& piece) { return page.find(piece) != std::string::npos; }
  testing::RegistryFile no_registry_;
};

// A visitor who takes part gets an active pause button and an inactive reconnect button. The
// active one is a link around the picture with the _a suffix, while the other has the _d picture
// and no link.
TEST_P(ToolbarTest, TakingPartOffersPause) {
  AddPresentUser(5, "ann");
  const std::string page = Header("ann");
  // The state goes to the script as quoted text, not as a boolean, so script code has to compare
  // it with the string 'false'.
  EXPECT_TRUE(Has(page, "<SCRIPT language='JavaScript'>\r\nvarpause='false';\r\nfunction StandBy(id){\r\n"));
  // With no link colours set, both attributes are still written, with empty values and the spaces
  // around them.
  EXPECT_TRUE(Has(page, "<BODY bgcolor=#FFCC66 link=  vlink= >\r\n"));
  // The user number from the presence row is passed to StandBy, so the link already names the
  // visitor who goes on a break.
  EXPECT_TRUE(Has(page,
                  "<a href='javascript:StandBy(5);'>\r\n<img src='/Corvalo/images/pause_a.gif' WIDTH=16 "
                  "HEIGHT=16 alt='Pause' border=0><br>Pause</a></font></td>\r\n"));
  EXPECT_TRUE(Has(page,
                  "<font color=white size=1 face=helv,helvetica>\r\n<img src='/Corvalo/images/reconnect_d.gif' "
                  "WIDTH=16 HEIGHT=16 alt='Reconnect' border=0><br>Reconnect</font></td>\r\n"));
  EXPECT_TRUE(
      Has(page, "<input type=hidden NAME='ID_USER' value='5'>\r\n<input type=hidden NAME='ID_CHATEVENT' value='7'>"));
  EXPECT_TRUE(Has(page,
                  "<a href='javascript:Quit();'>\r\n<img src='/Corvalo/images/quit.gif' WIDTH=16 HEIGHT=16 "
                  "alt='Quit' border=0><br>Quit</a></font></td>\r\n"));
  EXPECT_TRUE(page.ends_with("</tr>\r\n</table>\r\n</BODY>\r\n</HTML>\r\n"));
}

// During a break the two buttons swap roles: pause loses its link, and reconnect becomes a link
// that calls Refresh. The French captions appear twice, as the picture's alternative text and
// below it.
TEST_P(ToolbarTest, OnABreakOffersReconnectInFrench) {
  AddPresentUser(5, "ann");
  conn_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = 'Y'");
  const std::string page = Header("ann", "FR");
  EXPECT_TRUE(Has(page, "varpause='true';\r\n"));
  // This inactive picture has two spaces before WIDTH where the active one has a single space, and
  // the exact comparison depends on it.
  EXPECT_TRUE(Has(page,
                  "<img src='/Corvalo/images/pause_d.gif'  WIDTH=16 HEIGHT=16 alt='Interrompre' "
                  "border=0><br>Interrompre</font></td>\r\n"));
  EXPECT_TRUE(Has(page,
                  "<a href='javascript:Refresh();'>\r\n<img src='/Corvalo/images/reconnect_a.gif' WIDTH=16 "
                  "HEIGHT=16 alt='Reprendre' border=0><br>Reprendre</a></font></td>\r\n"));
  EXPECT_TRUE(Has(page, "<br>Quitter</a>"));
  const std::string stranger = Header("nobody");
  EXPECT_TRUE(Has(stranger, "varpause='true';")) << "no presence row reads as a break";
  // With no presence row to take a number from, the form carries -1 as the user.
  EXPECT_TRUE(Has(stranger, "<input type=hidden NAME='ID_USER' value='-1'>"));
}

CORVALO_INSTANTIATE_DATABASE_TEST(ToolbarTest);

// Compares the complete search page, so a change to any line of its script or forms shows up here.
// The page uses two forms: the visible one only runs finder_connected, which refuses empty input
// or copies the text into the hidden form and submits that one to the FHIDE frame.
TEST(SearchFrameTest, WholePage) {
  // Declared before the page so that it is destroyed after it and stays in place for the page's
  // whole life.
  testing::RegistryFile no_registry;
  testing::ChatPage p;
  p.page.request.SetQuery("ID_ROOM", "2");
  // A negative index is passed through to the hidden field as received.
  p.page.request.SetQuery("ID_CHAT_INDEX", "-1");
  p.chat.SetLanguage("FR");
  p.chat.ShowSearch();
  EXPECT_EQ(p.Output(),
            Lines({"<HTML>",
                   "<HEAD>",
                   "<SCRIPT>",
                   "function finder_connected(){",
                   "   if (document.FORMSEARCH.CRITERIA.value==''){",
                   "       alert('Vous devez entrer du texte');",
                   "   }",
                   "   else{",
                   "       document.SEARCH.TEXT.value=document.FORMSEARCH.CRITERIA.value;",
                   "       document.SEARCH.submit();",
                   "   }",
                   "}",
                   "</SCRIPT>",
                   "</HEAD>",
                   "<BODY bgcolor=#FFCC66>",
                   "<table border=0 cellpadding=0 cellspacing=1 bgcolor=#FFCC66>",
                   "<tr>",
                   "<form method='POST' NAME='SEARCH' action='/chat' target='FHIDE'>",
                   "<input type=hidden NAME='QUERY' value='CHAT_USER_DISCONNECT'>",
                   "<input type=hidden NAME='ID_ROOM' value='2'>",
                   "<input type=hidden NAME='ID_CHATEVENT' value='6'>",
                   "<input type=hidden NAME='ID_CHAT_INDEX' value='-1'>",
                   "<input type=hidden name='TEXT'>",
                   "</form>"}) +
                "<td><img src='/Corvalo/images/linevshort.gif' WIDTH=3 HEIGHT=22 border=0></td>"
                "<td valign=middle><font color=black size=1 face=helv,helvetica>&nbsp;Rechercher :&nbsp;</font></td>" +
                Lines({"<form method='POST' NAME=FORMSEARCH action='Javascript:finder_connected();'>",
                       "<td valign=top><input type=text size=16 maxlength=50 name=CRITERIA></td>",
                       "<td valign=middle>&nbsp;<input type=image src='/Corvalo/images/search.gif' WIDTH=32 HEIGHT=15 "
                       "alt='Rechercher' border=0></td>",
                       "</tr>", "</form>", "</table>", "</BODY>", "</HTML>"}));
}

TEST(ColumnHeaderTest, CaptionsWithAndWithoutDates) {
  testing::ChatPage without;
  // This frame only repeats the room value in a hidden field and does not read it as a number, so
  // text such as 2<b> is accepted and encoded. Entering a room with a value that is not a number
  // raises an error instead.
  without.page.request.SetQuery("ID_ROOM", "2<b>");
  without.chat.ShowColumns();
  const std::string& a = without.Output();
  EXPECT_NE(a.find("<input type=hidden NAME='ID_ROOM' value='2&lt;b&gt;'>"), std::string::npos)
      << "written back as received, encoded";
  // With dates off the author and message columns take their default widths of 30 and 70 percent
  // and fill the table between them.
  EXPECT_NE(a.find("<td class='Cell' width='30%' bgcolor=#128DB9><font color=white size=1 face=helv,helvetica>"
                   "&nbsp;Author</font></td>\r\n<td class='Cell' width='70%' bgcolor=#128DB9><font color=white "
                   "size=1 face=helv,helvetica>&nbsp;Message</font></td>\r\n</tr></table></BODY>\r\n</HTML>\r\n"),
            std::string::npos);
  // The search is for the end of the link and not for the function name alone, so it checks that
  // no caption can be clicked to sort.
  EXPECT_EQ(a.find("Sort();'>"), std::string::npos);

  testing::ChatPage with;
  with.chat.SetShowDate(true);
  with.chat.SetPercentDateColSize(20);
  with.chat.ShowColumns();
  // The date caption is the only one expected as a link. Next to it stands a blank picture named
  // imgDate, which gives the script an image to exchange when the sort order changes.
  EXPECT_NE(with.Output().find("&nbsp;Message</font></td>\r\n<td class='Cell' width='20%' bgcolor=#128DB9>"
                               "<a href='JavaScript:Sort();'><font color=white size=1 face=helv,helvetica>&nbsp;Date"
                               "</font></a><IMG NAME=imgDate SRC='/Corvalo/images/null.gif' HSPACE=2 WIDTH=8 HEIGHT=7 "
                               "border=0></td>\r\n"),
            std::string::npos);
  // The sort arrow's address must be in the script as well, since the caption itself starts with
  // null.gif.
  EXPECT_NE(with.Output().find("ImageUp.src = '/Corvalo/images/sort_up.gif';\r\n"), std::string::npos);
}

}  // namespace
}  // namespace corvalo::core
