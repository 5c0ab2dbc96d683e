// Guards the save action: only a present visitor's typed message is stored,
// every other code stores nothing, a refused message says so to its sender
// and goes back into its field, one too long is refused whole, the answer
// pages byte for byte, and pruning.
#include <gtest/gtest.h>

#include "automation/error.h"
#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using automation::Variant;
using testing::Lines;

// Checks what a posted chat message leaves in the database and what page its sender gets back. The
// fixture's Save plays one request: it fills a new page's form, lets the caller adjust limits,
// runs ShowRoom and hands back the output. The tests first make users present, then compare that
// output and the rows in CHAT, ROOM_CHAT and ROOM_CHATUSER, which persist from one Save to the
// next within a test. Two tests call SaveMsg directly, to see a bad number throw and an
// unreachable database answered with a notice.
class MessageSaveTest : public testing::ChatDatabaseTest {
 protected:
  // Posts a save as `user` with the given form fields; returns the page.
  std::string Save(const std::string& user, std::initializer_list<std::pair<const char*, std::string>> form,
                   const std::function<void(Vintalk&)>& setup = {}) {
    // A new page for each call keeps one post's form fields out of the next; only the database
    // carries over between saves.
    auto page = NewPage();
    page->chat.SetUserName(user);
    page->page.request.SetForm("QUERY", "CHAT_MSG_SAVE");
    page->page.request.SetForm("ID_ROOM", "1");
    for (const auto& [name, value] : form) page->page.request.SetForm(name, value);
    // Runs after the form is filled and before ShowRoom, so a limit set here applies to this very
    // save. It is not remembered: a test that needs the limit on several posts passes the same
    // function each time.
    if (setup) setup(page->chat);
    Variant room(1);
    page->chat.ShowRoom(room);
    last_server_ = &page->page.server;
    // The move leaves `page` empty, so the output has to be read through pages_.back().
    pages_.push_back(std::move(page));
    return pages_.back()->Output();
  }
  // Owns every page until the test ends. Growing the vector moves the pointers and not the pages,
  // so an address taken inside a page stays valid.
  std::vector<std::unique_ptr<testing::ChatPage>> pages_;
  host::MemoryServer* last_server_ = nullptr;
  testing::RegistryFile no_registry_;
};

TEST_P(MessageSaveTest, PublicAndPrivateMessages) {
  AddPresentUser(5, "ann");
  AddPresentUser(12, "bo");
  // SORT_ORDER is left out on purpose: the expected page shows DESC in its place. The quote in
  // TEXT must come back as &#39;, since the attribute that holds it is itself delimited by single
  // quotes.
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
  // The answer is ignored here; this post is judged by its row below, where recipient 12 makes it
  // event 4 instead of 3.
  Save("ann", {{"message", "psst"}, {"recipient", "12"}, {"CHATICON", "wink"}, {"SORT_ORDER", "ASC"}});
  // Ordering by ID_CHAT puts the public message first and the private one second, which the checks
  // below depend on.
  auto rows = conn_.Query("SELECT * FROM CHAT ORDER BY ID_CHAT");
  ASSERT_FALSE(rows->Eof());
  EXPECT_EQ(rows->Field("ID_CHATEVENT"), Variant(3));
  EXPECT_EQ(rows->Field("ID_USER_FROM"), Variant(5));
  // The form's "-1" for the whole room becomes a null recipient, not the number -1.
  EXPECT_TRUE(rows->Field("ID_USER_TO").IsNull());
  EXPECT_TRUE(rows->Field("CHATICON").IsNull());
  EXPECT_EQ(rows->Field("TEXT"), Variant("<b>hi</b>")) << "stored unchanged";
  EXPECT_EQ(rows->Field("DATE_CREATION"), Variant(now_));
  rows->MoveNext();
  EXPECT_EQ(rows->Field("ID_CHATEVENT"), Variant(4));
  EXPECT_EQ(rows->Field("ID_USER_TO"), Variant(12));
  EXPECT_EQ(rows->Field("CHATICON"), Variant("wink"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT WHERE ID_ROOM = 1"), 2);
  // Posting moves the sender's last visit to the current time; receiving a private message leaves
  // the recipient's as it was.
  EXPECT_EQ(Text("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_USER = 5"), now_.ToText());
  EXPECT_EQ(Text("SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_USER = 12"), "2026-01-01 00:00:00");
}

TEST_P(MessageSaveTest, OnlyAPresentPosterSpeaksAndARefusedSenderIsTold) {
  // A row in USERS alone makes a registered user who is in no room; AddPresentUser is what makes
  // one present.
  conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (7, 'ghost')");
  AddPresentUser(5, "ann");
  struct Case {
    const char* what;
    const char* user;
    const char* recipient;
  } cases[] = {
      {"registered but not present", "ghost", "-1"}, {"not registered", "nobody", "-1"}, {"no name", "", "-1"},
      {"private to a user not present", "ann", "7"}, {"private to user 0", "ann", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = Save(c.user, {{"message", "boo"}, {"recipient", c.recipient}});
    // The alert stands directly before refreshList in the expected text, so a refused sender is
    // told and still gets the script that reloads the list.
    EXPECT_NE(answer.find("alert('Your message was not sent');\r\nfunction refreshList()"), std::string::npos)
        << answer;
  }
  // Counted once after the loop, so it covers all five cases together.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0);
  Save("ann", {{"message", "no recipient field is a public message"}});
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_CHATEVENT = 3 AND ID_USER_TO IS NULL"), 1);
}

TEST_P(MessageSaveTest, RelayedAndForgedEventsStoreNothing) {
  // 3 and 4 are missing from the codes because they are the two message events a save does store.
  AddPresentUser(5, "ann");
  // Entries, breaks, returns and leaves are stored by their own actions; the
  // save only reloads the list (or closes the window) for their relays.
  for (const char* code : {"1", "2", "5", "6", "7", "0", "8", "-3"}) {
    SCOPED_TRACE(code);
    const std::string answer = Save("ann", {{"ID_CHATEVENT", code}, {"NAME_USER", "ann"}, {"message", "x"}});
    EXPECT_NE(answer.find("refreshList"), std::string::npos);
    EXPECT_EQ(answer.find("alert("), std::string::npos) << "nothing the visitor typed was refused";
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0);
}

// Repeats a whole byte sequence, so a character of several bytes stays intact; std::string(n, c)
// can repeat only a single byte.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_P(MessageSaveTest, MessagesTheDatabaseWouldRefuseOrCutAreRefusedOnArrival) {
  AddPresentUser(5, "ann");
  // The first case is 510 bytes yet must be stored: the limit of 255 counts characters. The
  // strings with a NUL are built with an explicit length, because a plain literal would end at the
  // NUL and test a shorter message.
  struct Case {
    const char* what;
    std::string message;
    std::string icon;
    bool stored;
  } cases[] = {
      {"255 characters of two bytes", Repeat("\xC3\xA9", 255), "", true},
      {"256 characters", std::string(256, 'x'), "", false},
      {"a NUL byte first", std::string("\0", 1) + std::string(200, 'x'), "", false},
      {"a NUL byte inside", std::string("a\0b", 3), "", false},
      {"lone continuation bytes", "\x80\x80\x80", "", false},
      {"an overlong slash", "\xC0\xAF", "", false},
      {"a truncated character", "caf\xC3", "", false},
      {"an icon name of 256 characters", "hi", std::string(256, 'i'), false},
      {"an icon name of 255 characters", "hi", std::string(255, 'i'), true},
      {"accents", "d\xC3\xA9j\xC3\xA0 vu", "", true},
  };
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = Save("ann", {{"message", c.message}, {"recipient", "-1"}, {"CHATICON", c.icon}});
    if (c.stored) ++stored;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), stored);
    // Compares two truth values: the alert must be absent exactly when the message was stored.
    EXPECT_EQ(answer.find("alert(") == std::string::npos, c.stored);
    EXPECT_EQ(answer.find("Error"), std::string::npos) << "no engine text reaches the visitor";
  }
}

TEST_P(MessageSaveTest, AMessageTooLongIsRefusedWholeAndGivenBack) {
  AddPresentUser(5, "ann");
  // Four bytes in UTF-8, so 255 of them are 1020 bytes and 510 UTF-16 units; only a count of
  // characters lets them through.
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units, one character
  struct Case {
    const char* what;
    int16_t max_msg_size;
    std::string message;
    bool stored;
  } cases[] = {
      {"255 characters in 510 UTF-16 units", 255, Repeat(emoji, 255), true},
      {"256 characters", 255, Repeat(emoji, 255) + "x", false},
      {"at MaxMsgSize", 10, "0123456789", true},
      {"past MaxMsgSize", 10, "0123456789a", false},
  };
  // The script fills the message field only if it is empty, so text typed in the meantime is not
  // overwritten.
  const std::string restore =
      "try{if(parent.FBOTTOM.document.form_message.message.value=='')"
      "parent.FBOTTOM.document.form_message.message.value='";
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = Save("ann", {{"message", c.message}, {"recipient", "-1"}},
                                    [&](Vintalk& chat) { chat.SetMaxMsgSize(c.max_msg_size); });
    if (c.stored) ++stored;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), stored) << "stored whole or not at all";
    if (c.stored) {
      EXPECT_EQ(answer.find("alert("), std::string::npos) << answer;
    } else {
      // The message is matched unescaped, which holds because no refused case here contains a
      // quote or an angle bracket.
      EXPECT_NE(answer.find(restore + c.message +
                            "';}catch(e){}\r\n"
                            "alert('Your message is too long to be sent: shorten it, then send it again');"),
                std::string::npos)
          << answer;
    }
  }
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT WHERE ID_CHAT = (SELECT MIN(ID_CHAT) FROM CHAT)"), Repeat(emoji, 255));
  // Any refused message goes back, encoded for the script.
  const std::string answer =
      Save("ann", {{"message", "it's </script>"}, {"recipient", "-1"}}, [](Vintalk& chat) { chat.SetMaxMsgSize(3); });
  // The quote would end the script's string and </script> would end the script element; both must
  // arrive escaped.
  EXPECT_NE(answer.find(restore + "it\\'s \\x3C/script\\x3E';"), std::string::npos) << answer;
}

TEST_P(MessageSaveTest, AVisitorPostsAtMostTheRateAllows) {
  AddPresentUser(5, "ann");
  AddPresentUser(6, "bo");
  // Three messages within a window of 10: the first three saves pass and the fourth is refused.
  auto rate = [](Vintalk& chat) { chat.SetMessageRate({3, 10}); };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Save("ann", {{"message", "m"}, {"recipient", "-1"}}, rate).find("alert("), std::string::npos);
  EXPECT_NE(Save("ann", {{"message", "m"}, {"recipient", "-1"}}, rate)
                .find("alert('You are sending too many messages: wait a moment, then send it again');"),
            std::string::npos);
  EXPECT_EQ(Save("bo", {{"message", "m"}, {"recipient", "-1"}}, rate).find("alert("), std::string::npos)
      << "the limit is each visitor's own";
  // Ages the stored rows instead of moving the clock. The limit must therefore be reckoned from
  // DATE_CREATION in CHAT.
  conn_.Execute("UPDATE CHAT SET DATE_CREATION = '2026-12-22 10:29:50'");
  EXPECT_EQ(Save("ann", {{"message", "m"}, {"recipient", "-1"}}, rate).find("alert("), std::string::npos)
      << "messages older than the window no longer count";
  // Three before the refusal and one after the rows were aged; the refused post left no row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE ID_USER_FROM = 5"), 4);
}

TEST_P(MessageSaveTest, ExitClosesTheWindow) {
  AddPresentUser(5, "ann");
  // Code 2 without this FRAME_SRC gets the list page in the relay test above; with chat_exit the
  // page only closes the window.
  EXPECT_EQ(Save("ann", {{"ID_CHATEVENT", "2"}, {"NAME_USER", "ann"}, {"FRAME_SRC", "chat_exit"}}),
            Lines({"<HTML>", "<BODY BGCOLOR=#FFCC66>", "<SCRIPT>top.close();</SCRIPT>", "</BODY>", "</HTML>"}));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0) << "the leave stored its event";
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
    // The bad value goes into the query string while the form holds a valid room, so the ID_ROOM
    // case also shows that the good form value does not hide the bad one.
    page->page.request.SetQuery(field.first, field.second);
    page->page.request.SetForm("ID_ROOM", "1");
    page->page.request.SetForm("message", "hi");
    EXPECT_THROW(page->chat.SaveMsg(), automation::AutomationError);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 0);
}

TEST_P(MessageSaveTest, PruningKeepsTheNewestEvents) {
  AddPresentUser(5, "ann");
  // Events 1 to 49 exist, so the next save makes exactly 50 and prunes nothing; the one after
  // makes 51 and event 1 goes.
  AddEvents(1, 49);
  auto set_max = [](Vintalk& chat) { chat.SetMaxMsgNb(50); };
  Save("ann", {{"message", "50th"}, {"recipient", "-1"}}, set_max);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 50);
  Save("ann", {{"message", "51st"}, {"recipient", "-1"}}, set_max);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 50);
  EXPECT_EQ(Scalar("SELECT MIN(ID_CHAT) FROM CHAT"), 2) << "the oldest one went";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT"), 51) << "links of pruned events stay";
  // Even with a maximum of 0 the message just saved survives, and everything older goes.
  Save("ann", {{"message", "alone"}, {"recipient", "-1"}}, [](Vintalk& chat) { chat.SetMaxMsgNb(0); });
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 1);
  EXPECT_EQ(Text("SELECT TEXT FROM CHAT"), "alone");
}

TEST_P(MessageSaveTest, CountersPastSixteenBits) {
  AddPresentUser(5, "ann");
  // 32767 is the largest signed 16-bit number, so the next event's 32768 shows that the id is not
  // kept in 16 bits.
  AddEvents(32767, 1);
  Save("ann", {{"message", "more"}, {"recipient", "-1"}});
  EXPECT_EQ(Scalar("SELECT MAX(ID_CHAT) FROM CHAT"), 32768);
  // The largest signed 32-bit number: no next id fits, so the save must throw before it writes a
  // row to either table.
  AddEvents(2147483647, 1);
  EXPECT_THROW(Save("ann", {{"message", "too many"}, {"recipient", "-1"}}), automation::AutomationError);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT"), 3) << "nothing written at the limit";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ROOM_CHAT"), 3);
}

TEST_P(MessageSaveTest, DeadDatabase) {
  auto page = NewPage();
  // Replaces the fixture's database with a file in a folder that does not exist, so the opening
  // fails the same way in both engine runs.
  page->chat.SetConnectString("sqlite3://db=/no/such/folder/x.db");
  page->page.request.SetForm("ID_ROOM", "1");
  page->chat.SaveMsg();
  EXPECT_EQ(page->Output(),
            "Base de donnée indisponible.<SCRIPT>alert('The chat cannot store messages right now: your message was "
            "not sent');</SCRIPT>\r\n");
  // An ASSERT, because the checks below index the first log entry.
  ASSERT_EQ(page->page.server.logged().size(), 1u) << "the operator learns why";
  EXPECT_NE(page->page.server.logged()[0].find(
                "the database cannot be opened: cannot open file: the folder /no/such/folder does not exist"),
            std::string::npos)
      << page->page.server.logged()[0];
  // The log may name the folder but not repeat the connection string.
  EXPECT_EQ(page->page.server.logged()[0].find("sqlite3://"), std::string::npos) << "no connection string";
}

CORVALO_INSTANTIATE_DATABASE_TEST(MessageSaveTest);

}  // namespace
}  // namespace corvalo::core
