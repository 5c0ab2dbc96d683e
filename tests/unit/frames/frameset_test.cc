// Guards the frameset and the border strips byte for byte, and the script
// that closes the chat window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/error.h"
#include "support/chat_page.h"

namespace corvalo::core {
namespace {

using testing::ChatPage;
using testing::Lines;

// The frameset's pieces after its watchdog script, which comes first.
std::vector<std::string> FramesetPieces(const ChatPage& p) {
  // A piece is one write to the response, which lets the tests check how the page is split as well
  // as its text.
  const auto& pieces = p.page.response.pieces();
  auto end = std::find(pieces.begin(), pieces.end(), "</SCRIPT>\r\n");
  // An ASSERT cannot be used in a function that returns a value, so the check records the failure
  // and the code goes on.
  EXPECT_NE(end, pieces.end()) << "the watchdog comes first";
  // Without a watchdog script the whole page is returned, since end + 1 would step past the
  // vector's end.
  return std::vector<std::string>(end == pieces.end() ? pieces.begin() : end + 1, pieces.end());
}

std::string FramesetText(const ChatPage& p) {
  std::string out;
  for (const std::string& piece : FramesetPieces(p)) out += piece;
  return out;
}

TEST(FramesetTest, TheWatchdogReloadsASilentHeartbeatOrListAfterThreePeriods) {
  ChatPage p;
  // The rate appears twice in the script: as the interval between checks, 1500 ms, and in the
  // limit of 3 * 1500, so a frame counts as silent after more than 4500 ms.
  p.chat.SetRefreshRate(1500);
  p.chat.ShowFrame();
  const std::string& page = p.Output();
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  ASSERT_EQ(page.rfind("<SCRIPT>\r\n", 0), 0u);
  EXPECT_NE(page.find("var watched = {FSYNC: 'FormAutoRefresh', FLIST: 'FormRefresh'};\r\n"), std::string::npos);
  EXPECT_NE(page.find("    if (now - lastWell[name] > 3 * 1500) {\r\n"), std::string::npos);
  // One search string spans the end of the script and the start of the frameset, so it also proves
  // that nothing is written between them.
  EXPECT_NE(page.find("setInterval(watchFrames, 1500);\r\n</SCRIPT>\r\n<FRAMESET ROWS="), std::string::npos);
}

TEST(FramesetTest, WholePageForABrowserWithoutMsie) {
  ChatPage p;
  // The room comes from the query and the index from the form, so both sources have to reach the
  // frame addresses.
  p.page.request.SetQuery("ID_ROOM", "4");
  p.page.request.SetForm("ID_CHAT_INDEX", "-1");
  p.page.request.SetServerVariable("HTTP_USER_AGENT", "Mozilla/5.0 (X11; Linux) Chrome/156");
  p.chat.ShowFrame();
  // The user list's address carries the room alone, without ID_CHAT_INDEX, and the border frames
  // carry neither.
  EXPECT_EQ(
      FramesetText(p),
      Lines({
          "<FRAMESET ROWS='1,*,1' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>",
          "     <FRAME NAME='TBORDER'  SRC='/chat?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>",
          "     <FRAMESET COLS='1,*,1' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>",
          "         <FRAME NAME='LBORDER'  SRC='/chat?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE "
          "SCROLLING=NO>",
          "         <FRAMESET ROWS='50,30,2,22,*'>",
          "             <FRAME NAME='FHEADER' SRC='/chat?QUERY=CHAT_HEADER&ID_ROOM=4&ID_CHAT_INDEX=-1' MARGINHEIGHT=0 "
          "MARGINWIDTH=0 NORESIZE SCROLLING=NO>",
          "             <FRAME NAME='FSEARCH' SRC='/chat?QUERY=CHAT_SEARCH&ID_ROOM=4&ID_CHAT_INDEX=-1' MARGINHEIGHT=0 "
          "MARGINWIDTH=0 NORESIZE SCROLLING=NO>",
          "             <FRAME NAME='FSYNC' SRC='/chat?QUERY=CHAT_SYNC&ID_ROOM=4&ID_CHAT_INDEX=-1' MARGINHEIGHT=0 "
          "MARGINWIDTH=0 NORESIZE SCROLLING=NO>",
          "             <FRAME NAME='FCOLUMNS' SRC='/chat?QUERY=CHAT_MSG_SORT&ID_ROOM=4&ID_CHAT_INDEX=-1' "
          "MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=AUTO>",
          "             <FRAMESET ROWS='65%,1,*' BORDER=0>",
          "                 <FRAME NAME='FLIST' SRC='/chat?QUERY=CHAT_MSG_LIST&ID_ROOM=4&ID_CHAT_INDEX=-1' "
          "MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE>",
          "                 <FRAME NAME='MBORDER'  SRC='/chat?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE "
          "SCROLLING=NO>",
          "                 <FRAMESET COLS='60%,40%' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>",
          "                     <FRAME NAME='FBOTTOM' SRC='/chat?QUERY=CHAT_MSG_FORM&ID_ROOM=4&ID_CHAT_INDEX=-1' "
          "MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE>",
          "                     <FRAME NAME='FUSERS' SRC='/chat?QUERY=CHAT_USER_LIST&ID_ROOM=4' MARGINHEIGHT=0 "
          "MARGINWIDTH=0 NORESIZE SCROLLING=NO>",
          "                 </FRAMESET>",
          "             </FRAMESET>",
          "         </FRAMESET>",
          "         <FRAME NAME='RBORDER' SRC='/chat?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>",
          "     </FRAMESET>",
          "     <FRAME NAME='FHIDE' SRC='/chat?QUERY=BORDER' MARGINHEIGHT=0 MARGINWIDTH=0 NORESIZE SCROLLING=NO>",
          "</FRAMESET>",
      }));
  // The joined text above would be the same however it was split, so the number of writes is
  // checked separately.
  EXPECT_EQ(FramesetPieces(p).size(), 22u) << "one write per line";
}

TEST(FramesetTest, MsieSizesAndDefaults) {
  ChatPage p;
  // MSIE in the agent selects 3-pixel borders and lower rows than the 1-pixel layout checked in
  // the whole-page test.
  p.page.request.SetServerVariable("HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 6.0)");
  p.chat.SetPercentListSize(70);
  p.chat.ShowFrame();
  const std::vector<std::string> pieces = FramesetPieces(p);
  EXPECT_EQ(pieces[0], "<FRAMESET ROWS='3,*,3' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>\r\n");
  EXPECT_EQ(pieces[4], "         <FRAMESET ROWS='45,25,2,19,*'>\r\n");
  // The 70 replaces the default 65%, and the strip below the list takes the same 3 as the outer
  // borders.
  EXPECT_EQ(pieces[9], "             <FRAMESET ROWS='70%,3,*' BORDER=0>\r\n");
  EXPECT_NE(pieces[5].find("&ID_ROOM=0&ID_CHAT_INDEX=0'"), std::string::npos) << "absent values give 0";
  ChatPage lower;
  // The match is case-sensitive: a lower-case "msie" gets the layout of the other browsers.
  lower.page.request.SetServerVariable("HTTP_USER_AGENT", "msie");
  lower.chat.ShowFrame();
  EXPECT_EQ(FramesetPieces(lower)[0], "<FRAMESET ROWS='1,*,1' FRAMESPACING=0 FRAMEBORDER=NO BORDER=0>\r\n");
}

TEST(FramesetTest, NonNumericValuesFailBeforeAnythingIsWritten) {
  for (const char* name : {"ID_ROOM", "ID_CHAT_INDEX"}) {
    ChatPage p;
    // The text begins with a digit, so a lenient conversion would read it as 1. The whole value
    // has to be a number.
    p.page.request.SetQuery(name, "1 OR 1=1");
    EXPECT_THROW(p.chat.ShowFrame(), automation::AutomationError);
    // The output lacks even the watchdog script, so both values must be converted before the first
    // write.
    EXPECT_EQ(p.Output(), "");
  }
}

TEST(BorderTest, StripInTheBorderColour) {
  ChatPage border;
  // QUERY decides which page ShowRoom writes; with BORDER the room passed in leaves no trace in
  // the output.
  border.page.request.SetQuery("QUERY", "BORDER");
  border.chat.Colors()->Set("FRAME_BORDER", "#123456");
  automation::Variant room(1);
  border.chat.ShowRoom(room);
  EXPECT_EQ(border.Output(), Lines({"<HTML>", "<HEAD>", "</HEAD>", "<BODY BGCOLOR=#123456>", "</BODY>", "</HTML>"}));
}

TEST(ChatCloseTest, ClosesOrGoesToTheCloseAddress) {
  ChatPage close;
  // With no close address set, the script closes the window. Once one is set, as below, the same
  // call opens that address in place of the page.
  close.chat.chatClose();
  EXPECT_EQ(close.Output(), "<SCRIPT>top.close();</SCRIPT>\r\n");
  ChatPage away;
  away.chat.SetCloseActionHref("/bye?from=chat");
  away.chat.chatClose();
  EXPECT_EQ(away.Output(), "<SCRIPT>top.open(\"/bye?from=chat\",'_self');</SCRIPT>\r\n");
  ChatPage hostile;
  // The address ends up in a JavaScript string inside a SCRIPT element, so it must be able to end
  // neither. The quote becomes \" and the angle brackets become \x3C and \x3E, while the slash and
  // the rest stay as they are.
  hostile.chat.SetCloseActionHref("\");alert(1);//</SCRIPT>");
  hostile.chat.chatClose();
  EXPECT_EQ(hostile.Output(), "<SCRIPT>top.open(\"\\\");alert(1);//\\x3C/SCRIPT\\x3E\",'_self');</SCRIPT>\r\n");
}

}  // namespace
}  // namespace corvalo::core
