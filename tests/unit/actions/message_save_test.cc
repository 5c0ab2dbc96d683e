// Guards the save action: what each event code stores, who may store it,
// the answer pages byte for byte, pruning, and the leave token.
#include <gtest/gtest.h>

#include "automation/error.h"
#include "core/leave_token.h"
#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using automation::Variant;
using testing::Lines;

class MessageSaveTest : public testing::ChatDatabaseTest {
 protected:
  // Posts a save as `user` with the given form fields; returns the page.
  std::string Save(const std::string& user, std::initializer_list<std::pair<const char*, std::string>> form,
                   const std::function<void(Vintalk&)>& setup = {}) {
    auto page = NewPage();
    page->chat.SetUserName(user);
    page->page.request.SetForm("QUERY", "CHAT_MSG_SAVE");
    page->page.request.SetForm("ID_ROOM", "1");
    for (const auto& [name, value] : form) page->page.request.SetForm(name, value);
    if (setup) setup(page->chat);
    Variant room(1);
    page->chat.ShowRoom(room);
    last_server_ = &page->page.server;
    pages_.push_back(std::move(page));
    return pages_.back()->Output();
  }
  std::string Token(int32_t code, const std::string& name, int64_t lifetime = kLeaveTokenSeconds) {
    auto page = NewPage();
    return page->page.server.SignToken(LeaveTokenFields(1, code, name), lifetime);
  }
  std::vector<std::unique_ptr<testing::ChatPage>> pages_;
  host::MemoryServer* last_server_ = nullptr;
  testing::RegistryFile no_registry_;
};

TEST_P(MessageSaveTest, PublicAndPrivateMessages) {
  AddPresentUser(5, "ann");
  AddPresentUser(12, "bo");
  const std::string answer = Save("ann", {{"message", "<b>hi</b>"},
                                          {"recipient", "-1"},
                                          {"ID_CHAT_INDEX", "7"},
                                          {"FRAME_SRC", "FBOTTOM"},
                                          {"TEXT", "it's"}});
  EXPECT_EQ(
      answer,
      Lines({"<HTML>", "<HEAD>", "<SCRIPT>", "function refreshList(){document.DISPLAY_LIST.submit();}", "</SCRIPT>",
             "</HEAD>", "<BODY BGCOLOR=#FFCC66 onload='refreshList();'>",
             "<form name='DISPLAY_LIST' method='POST' action='/chat' target='FLIST'>",
             "<input type=hidden name='QUERY' value='CHAT_MSG_LIST'>", "<input type=hidden name='ID_ROOM' value='1'>",
             "<input type=hidden name='ID_CHAT_INDEX' value='7'>", "<input type=hidden name='TEXT' value='it&#39;s'>",
             "<input type=hidden name='SORT_ORDER' value='DESC'>",
             "<input type=hidden name='FRAME_SRC' value='FBOTTOM'>", "</form>", "</BODY>", "</HTML>"}));
  Save("ann", {{"message", "psst"}, {"recipient", "12"}, {"CHATICON", "wink"}, {"SORT_ORDER", "ASC"}});
  auto rows = conn_.Query("SELECT * FROM CHAT ORDER BY ID_CHAT");
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->Field("ID_CHATEVENT"), Variant(3));
  EXPECT_EQ(rows->Field("ID_USER_FROM"), Variant(5));
  EXPECT_TRUE(rows->Field("ID_USER_TO").IsNull());
  EXPECT_TRUE(rows->Field("CHATICON").IsNull());
  EXPECT_EQ(rows->Field("TEXT"), Variant("<b>hi</b>")) << "stored unchanged";
  EXPECT_EQ(rows->Field("DATE_CREATION"), Variant(now_));
  rows->MoveNext();
  EXPECT_EQ(rows->Field("ID_CHATEVENT"), Variant(4));
  EXPECT_EQ(rows->Field("ID_USER_TO"), Variant(12));
  EXPECT_EQ(rows->Field("CHATICON"), Variant("wink"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT WHERE ID_ROOM = 1"), 2);
  EXPECT_EQ(Text("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_USER = 5"), now_.ToText());
  EXPECT_EQ(Text("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_USER = 12"), "2026-01-01 00:00:00");
}

TEST_P(MessageSaveTest, OnlyAPresentPosterSpeaks) {
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (7, 'ghost')");
  for (const char* user : {"ghost", "nobody", ""}) {
    SCOPED_TRACE(user);
    const std::string answer = Save(user, {{"message", "boo"}, {"recipient", "-1"}});
    EXPECT_NE(answer.find("refreshList"), std::string::npos) << "the answer page is written as usual";
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0);
}

TEST_P(MessageSaveTest, SystemEventsUseTheIdentity) {
  AddPresentUser(5, "al");
  Save("al", {{"ID_CHATEVENT", "6"}, {"message", "ignored"}, {"FRAME_SRC", "FHEADER"}}, [](Vintalk& chat) {
    chat.SetFirstName("Ann");
    chat.SetLastName("Lee");
  });
  Save("al", {{"ID_CHATEVENT", "7"}});
  auto rows = conn_.Query("SELECT TEXT, ID_USER_FROM FROM CHAT ORDER BY ID_CHAT");
  EXPECT_EQ(rows->Field("TEXT"), Variant("Ann Lee takes a break."));
  EXPECT_TRUE(rows->Field("ID_USER_FROM").IsNull());
  rows->MoveNext();
  EXPECT_EQ(rows->Field("TEXT"), Variant("al comes back."));
  EXPECT_EQ(Text("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_USER = 5"), "2026-01-01 00:00:00")
      << "a pause is no sign of life";
}

TEST_P(MessageSaveTest, LeaveEventsNeedTheSignedToken) {
  AddPresentUser(5, "ann");
  struct Case {
    const char* what;
    std::string code;
    std::string name;
    std::string token;
    bool stored;
  } cases[] = {
      {"no token", "2", "ann", "", false},
      {"forged token", "2", "ann", "abc.def", false},
      {"token for another name", "2", "bo", Token(2, "ann"), false},
      {"token for another code", "5", "ann", Token(2, "ann"), false},
      {"expired token", "2", "ann", Token(2, "ann", -1), false},
      {"quit", "2", "ann", Token(2, "ann"), true},
      {"timeout", "5", "ann", Token(5, "ann"), true},
  };
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Save("bo", {{"ID_CHATEVENT", c.code}, {"NAME_USER", c.name}, {"LEAVE_TOKEN", c.token}});
    if (c.stored) ++stored;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), stored);
  }
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT WHERE ID_CHATEVENT = 5"), "ann left the room (timeout).");
}

TEST_P(MessageSaveTest, ExitClosesTheWindow) {
  AddPresentUser(5, "ann");
  EXPECT_EQ(
      Save("ann",
           {{"ID_CHATEVENT", "2"}, {"NAME_USER", "ann"}, {"LEAVE_TOKEN", Token(2, "ann")}, {"FRAME_SRC", "chat_exit"}}),
      Lines({"<HTML>", "<BODY BGCOLOR=#FFCC66>", "<SCRIPT>top.close();</SCRIPT>", "</BODY>", "</HTML>"}));
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT"), "ann left the room.");
}

TEST_P(MessageSaveTest, BadNumbersStoreNothing) {
  AddPresentUser(5, "ann");
  for (auto field : {std::pair<const char*, const char*>{"ID_ROOM", "x"},
                     {"recipient", "1e3"},
                     {"ID_CHATEVENT", "three"},
                     {"ID_CHAT_INDEX", "--1"}}) {
    SCOPED_TRACE(field.first);
    auto page = NewPage();
    page->chat.SetUserName("ann");
    page->page.request.SetQuery(field.first, field.second);
    page->page.request.SetForm("ID_ROOM", "1");
    page->page.request.SetForm("message", "hi");
    EXPECT_THROW(page->chat.SaveMsg(), automation::AutomationError);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0);
}

TEST_P(MessageSaveTest, PruningKeepsTheNewestEvents) {
  AddPresentUser(5, "ann");
  AddEvents(1, 49);
  auto set_max = [](Vintalk& chat) { chat.SetMaxMsgNb(50); };
  Save("ann", {{"message", "50th"}, {"recipient", "-1"}}, set_max);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 50);
  Save("ann", {{"message", "51st"}, {"recipient", "-1"}}, set_max);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 50);
  EXPECT_EQ(Scalar("SELECT MIN(ID_CHAT) FROM CHAT"), 2) << "the oldest one went";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT"), 51) << "links of pruned events stay";
  Save("ann", {{"message", "alone"}, {"recipient", "-1"}}, [](Vintalk& chat) { chat.SetMaxMsgNb(0); });
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 1);
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT"), "alone");
}

TEST_P(MessageSaveTest, CountersPastSixteenBits) {
  AddPresentUser(5, "ann");
  AddEvents(32767, 1);
  Save("ann", {{"message", "more"}, {"recipient", "-1"}});
  EXPECT_EQ(Scalar("SELECT MAX(ID_CHAT) FROM CHAT"), 32768);
  AddEvents(2147483647, 1);
  EXPECT_THROW(Save("ann", {{"message", "too many"}, {"recipient", "-1"}}), automation::AutomationError);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 3) << "nothing written at the limit";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT"), 3);
}

TEST_P(MessageSaveTest, DeadDatabase) {
  auto page = NewPage();
  page->chat.SetConnectString("sqlite3://db=/no/such/folder/x.db");
  page->page.request.SetForm("ID_ROOM", "1");
  page->chat.SaveMsg();
  EXPECT_EQ(page->Output(), "Base de donnée indisponible.");
}

CORVALO_INSTANTIATE_DATABASE_TEST(MessageSaveTest);

}  // namespace
}  // namespace corvalo::core
