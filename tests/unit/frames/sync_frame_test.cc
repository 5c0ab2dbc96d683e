// Guards the heartbeat of a chat window: the list and user-list reloads, the
// time-out reports at their exact boundary, a paused visitor's page, and a
// visitor who left the room.
#include <gtest/gtest.h>

#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using testing::Lines;

// Requests the CHAT_SYNC page at a chosen moment and searches its script for what it tells the
// browser to do. Sync hands ShowRoom the visitor, the clock and the stamp carried over from the
// previous load; Visit sets how long a present user has been idle. Two comparisons shape the page:
// the carried stamp against the room's DATE_LASTEVENT decides about the user list, and the last
// visit against a limit of 60 seconds decides about time-outs. SetUp fixes the room's stamp at
// 10:00:00, and the expected values build on it.
class SyncFrameTest : public testing::ChatDatabaseTest {
 protected:
  // The base set-up must come first, as the UPDATE needs the connection and the row of room 1. The
  // stamp lies half an hour before Sync's usual 10:30:00, so its second is long over.
  void SetUp() override {
    testing::ChatDatabaseTest::SetUp();
    conn_.Execute("UPDATE ROOM SET DATE_LASTEVENT = '2026-12-22 10:00:00' WHERE ID_ROOM = 1");
  }
  std::string Sync(const std::string& user, const std::string& date_lastevent = "",
                   automation::DateTime now = *automation::DateTime::FromCivil(2026, 12, 22, 10, 30, 0)) {
    auto page = NewPage();
    page->page.server.SetNow(now);
    page->chat.SetUserName(user);
    page->chat.SetUserTimeOut(60);
    page->page.request.SetQuery("QUERY", "CHAT_SYNC");
    page->page.request.SetQuery("ID_ROOM", "1");
    page->page.request.SetQuery("ID_CHAT_INDEX", "4");
    // An empty stamp leaves the field out altogether, which makes the request a first load.
    if (!date_lastevent.empty()) page->page.request.SetForm("DATE_LASTEVENT", date_lastevent);
    automation::Variant room(1);
    page->chat.ShowRoom(room);
    return page->Output();
  }
  // Only updates: the user needs a presence row from AddPresentUser first, or nothing changes.
  void Visit(int32_t id, const std::string& when) {
    conn_.Execute("UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '" + when + "' WHERE ID_USER = " + std::to_string(id));
  }
  static bool Has(const std::string& page, const std::string& piece) { return page.find(piece) != std::string::npos; }
  testing::RegistryFile no_registry_;
};

TEST_P(SyncFrameTest, FirstLoadReloadsTheUserListAndCarriesTheRoomTime) {
  AddPresentUser(5, "ann");
  // Exactly 60 seconds before 10:30:00, which is still within the limit, so no time-out is
  // reported below.
  Visit(5, "2026-12-22 10:29:00");
  // Three events make 3 the newest number. The page only writes it into a condition, and the
  // browser decides whether the message list reloads.
  AddEvents(1, 3);
  const std::string page = Sync("ann");
  EXPECT_TRUE(Has(page, Lines({"<HTML>", "<HEAD>", "<SCRIPT LANGUAGE='JavaScript'>", "function Auto_Refresh(){",
                               "    document.FormAutoRefresh.submit();", "    return;", "}", "</SCRIPT>", "</HEAD>",
                               "<BODY bgcolor=#FFCC66>"})));
  // Also reloaded when the room's events were changed since the list was read.
  EXPECT_TRUE(Has(page,
                  "    if (LAST_ID_CHAT<3 || (parent.FLIST.document.FormRefresh.LAST_EDIT &&"
                  " parent.FLIST.document.FormRefresh.LAST_EDIT.value!='0')){\r\n"));
  EXPECT_TRUE(Has(
      page, "if (parent.FUSERS.document.FormRefresh!=null){        parent.FUSERS.document.FormRefresh.submit();\r\n"));
  EXPECT_TRUE(Has(page, "<input type='hidden' name='DATE_LASTEVENT' value='2026-12-22 10:00:00'>\r\n"));
  EXPECT_TRUE(Has(page, "setTimeout('Auto_Refresh()',2000)\r\n</SCRIPT>\r\n</BODY>\r\n</HTML>\r\n"));
  EXPECT_FALSE(Has(page, "document.form_quit.ID_USER.value")) << "nobody has timed out";
}

TEST_P(SyncFrameTest, UserListReloadsOnlyWhenThePresenceMoved) {
  AddPresentUser(5, "ann");
  Visit(5, "2026-12-22 10:29:00");
  // The list reloads only if the carried stamp is earlier than the room's 10:00:00. An equal or
  // later stamp is written back unchanged, so 10:05:00 stays. 09:59:59 and unreadable text both
  // bring a reload and the room's own stamp.
  struct Case {
    const char* carried;
    bool reload;
    const char* written;
  } cases[] = {
      {"2026-12-22 10:00:00", false, "2026-12-22 10:00:00"},
      {"2026-12-22 10:05:00", false, "2026-12-22 10:05:00"},
      {"2026-12-22 09:59:59", true, "2026-12-22 10:00:00"},
      {"not a date", true, "2026-12-22 10:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.carried);
    const std::string page = Sync("ann", c.carried);
    EXPECT_EQ(Has(page, "parent.FUSERS.document.FormRefresh.submit();"), c.reload);
    EXPECT_TRUE(Has(page, std::string("name='DATE_LASTEVENT' value='") + c.written + "'>"));
  }
}

TEST_P(SyncFrameTest, APresenceChangeOfTheCurrentSecondIsLookedAtAgain) {
  AddPresentUser(5, "ann");
  Visit(5, "2026-12-22 10:00:00");
  // Stamps hold whole seconds, and an equal stamp brings no reload. Carrying 10:00:00 while that
  // second still runs would hide a later change within it, so 09:59:59 is kept until the clock
  // reads 10:00:01.
  const automation::DateTime stamp_second = *automation::DateTime::FromCivil(2026, 12, 22, 10, 0, 0);
  // Another entry may stamp the room again within 10:00:00: the next load must still reload.
  std::string page = Sync("ann", "2026-12-22 09:59:59", stamp_second);
  EXPECT_TRUE(Has(page, "parent.FUSERS.document.FormRefresh.submit();"));
  EXPECT_TRUE(Has(page, "name='DATE_LASTEVENT' value='2026-12-22 09:59:59'>"));
  page = Sync("ann", "2026-12-22 09:59:59", stamp_second.AddSeconds(1));
  EXPECT_TRUE(Has(page, "parent.FUSERS.document.FormRefresh.submit();"));
  EXPECT_TRUE(Has(page, "name='DATE_LASTEVENT' value='2026-12-22 10:00:00'>")) << "the second is over";
}

TEST_P(SyncFrameTest, TimeOutsAtTheirBoundaryInDescendingOrder) {
  AddPresentUser(5, "ann");
  AddPresentUser(7, "bo");
  AddPresentUser(9, "cy");
  Visit(5, "2026-12-22 10:29:30");  // fresh
  Visit(7, "2026-12-22 10:29:00");  // expires exactly now: not yet
  Visit(9, "2026-12-22 10:28:59");  // expired one second ago
  std::string page = Sync("ann");
  EXPECT_TRUE(
      Has(page, "<SCRIPT>\r\ndocument.form_quit.ID_USER.value='9';\r\ndocument.form_quit.submit();</SCRIPT>\r\n"));
  EXPECT_FALSE(Has(page, "ID_USER.value='7'"));
  // One second later bo has been idle for 61 seconds and is reported too. cy is reported again,
  // because the first page left the presence row in place and only had the browser submit
  // form_quit.
  page = Sync("ann", "2026-12-22 10:00:00", *automation::DateTime::FromCivil(2026, 12, 22, 10, 30, 1));
  const size_t nine = page.find("ID_USER.value='9'");
  const size_t seven = page.find("ID_USER.value='7'");
  // npos is the largest size_t: a missing 7 would let the comparison below pass, hence the ASSERT,
  // whereas a missing 9 makes it fail by itself.
  ASSERT_NE(seven, std::string::npos);
  EXPECT_LT(nine, seven) << "the higher user number comes first";
}

TEST_P(SyncFrameTest, APausedVisitorStillReportsTimeOuts) {
  AddPresentUser(5, "ann");
  AddPresentUser(7, "bo");
  conn_.Execute("UPDATE ROOM_CHATUSER SET PAUSE = 'Y' WHERE ID_USER = 5");
  Visit(5, "2026-12-22 10:29:30");
  Visit(7, "2026-12-22 10:00:00");
  // 09:00:00 is earlier than the room's 10:00:00, which would reload the list for a visitor who is
  // not paused. Since the page carries the old stamp on, that reload is still due once the pause
  // ends.
  const std::string page = Sync("ann", "2026-12-22 09:00:00");
  EXPECT_FALSE(Has(page, "DISPLAY_LIST"));
  EXPECT_FALSE(Has(page, "FUSERS"));
  EXPECT_TRUE(Has(page, "<form name='form_quit' method='post' action='/chat' target='FHIDE'>"));
  EXPECT_TRUE(Has(page, "ID_USER.value='7'"));
  EXPECT_TRUE(Has(page, "name='DATE_LASTEVENT' value='2026-12-22 09:00:00'>")) << "kept while paused";
}

TEST_P(SyncFrameTest, AVisitorWhoLeftGetsTheCloseScript) {
  // No user of this name is present in the room, so the window is told to close; the refresh form
  // still follows the script.
  const std::string page = Sync("ghost");
  EXPECT_TRUE(Has(page, "<BODY bgcolor=#FFCC66>\r\n<SCRIPT>top.close();</SCRIPT>\r\n<FORM NAME='FormAutoRefresh'"));
  EXPECT_FALSE(Has(page, "form_quit"));
}

TEST_P(SyncFrameTest, AnUnreachableDatabaseKeepsTheHeartbeatGoing) {
  auto page = NewPage();
  // The request is built by hand because Sync does not set a connect string. SQLite can create a
  // missing file but not a missing folder, so opening fails.
  page->chat.SetConnectString("sqlite3://db=/no/such/folder/x.db");
  page->chat.SetUserName("ann");
  page->page.request.SetQuery("QUERY", "CHAT_SYNC");
  page->page.request.SetQuery("ID_ROOM", "1");
  page->page.request.SetQuery("ID_CHAT_INDEX", "4");
  page->page.request.SetForm("DATE_LASTEVENT", "2026-12-22 10:00:00");
  automation::Variant room(1);
  page->chat.ShowRoom(room);
  const std::string& out = page->Output();
  EXPECT_NE(out.find("Base de donnée indisponible.<FORM NAME='FormAutoRefresh' method='POST' action='/chat'>"
                     "<input type='hidden' name='QUERY' value='CHAT_SYNC'>\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<input type='hidden' name='DATE_LASTEVENT' value='2026-12-22 10:00:00'>"), std::string::npos)
      << "the stamp the window had is carried on";
  // The timer of 2000 milliseconds is written in spite of the failure, so the window asks again
  // and recovers once the database answers.
  EXPECT_TRUE(out.ends_with("setTimeout('Auto_Refresh()',2000)\r\n</SCRIPT>\r\n</BODY>\r\n</HTML>\r\n"));
  EXPECT_EQ(page->page.server.logged().size(), 1u);
}

CORVALO_INSTANTIATE_DATABASE_TEST(SyncFrameTest);

}  // namespace
}  // namespace corvalo::core
