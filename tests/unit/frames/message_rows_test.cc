// Guards the rows of the message list byte for byte: each event kind, names
// and mail links, private headings both ways, chat icons, dates, labels, and
// that no stored text or name can add markup beyond the whitelist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using automation::Variant;
using testing::Lines;

// Renders one stored chat event at a time and compares the HTML written for it. Row empties CHAT
// and ROOM_CHAT, stores a single event, builds a new page for visitor ann and returns the part of
// the list between a fixed marker and the closing body tag. Table supplies the outer markup that
// the expected rows share. The users and the picture folder prepared in SetUp decide which names
// become mail links and which icons appear. A case changes page properties through the setup
// callback, which runs just before the list is written.
class MessageRowsTest : public testing::ChatDatabaseTest {
 protected:
  void SetUp() override {
    ChatDatabaseTest::SetUp();
    // The process number in the folder name keeps test processes that run side by side from
    // deleting each other's pictures in TearDown.
    root_ = std::filesystem::temp_directory_path() / ("corvalo-rows-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "Corvalo/images");
    // The icon rows depend on this file being present under the page's root. Its six bytes are not
    // a complete picture, but nothing here draws it.
    std::ofstream(root_ / "Corvalo/images/smile.gif") << "GIF89a";
    // ann is the visitor; bo has an address, cy has none, dee has both names.
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, EMAIL) VALUES (5, 'ann', 'ann@example.org')");
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, EMAIL) VALUES (6, 'bo', 'bo@example.org')");
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME) VALUES (7, 'cy')");
    conn_.Execute("INSERT INTO USERS (ID_USER, USERNAME, FIRSTNAME, LASTNAME) VALUES (8, 'dee', 'Dee', 'Ray')");
    conn_.Execute("INSERT INTO ROOM_CHATUSER (ID_ROOM, ID_USER, DATE_LASTVISIT) VALUES (1, 5, '2026-01-01 00:00:00')");
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    ChatDatabaseTest::TearDown();
  }
  // The rows written for one stored event, as visitor ann.
  std::string Row(int32_t code, int32_t from, int32_t to, const std::string& text, const std::string& icon = "",
                  const std::function<void(Vintalk&)>& setup = {}) {
    // A user number of -1 stands for no user and is stored as a null. Other numbers go in as
    // given, even 99, which has no row in USERS.
    auto user = [](int32_t n) { return n == -1 ? Variant::Null() : Variant(n); };
    // Tests call Row repeatedly and each call inserts ID_CHAT 1 again, so the previous event and
    // its room link have to go first. This also keeps the list down to one row.
    conn_.Execute("DELETE FROM CHAT");
    conn_.Execute("DELETE FROM ROOM_CHAT");
    // Bound values let a message that contains quotes reach the TEXT column unchanged, without
    // being escaped for SQL here. An empty icon name is stored as a null.
    conn_.Execute(
        "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, CHATICON, TEXT, DATE_CREATION) "
        "VALUES (1, ?, ?, ?, ?, ?, '2026-03-04 05:06:07')",
        {Variant(code), user(from), user(to), icon.empty() ? Variant::Null() : Variant(icon), Variant(text)});
    conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (1, 1)");
    host::MemoryPage page(root_.string());
    page.request.SetServerVariable("SCRIPT_NAME", "/chat");
    page.request.SetForm("ID_ROOM", "1");
    Vintalk chat;
    chat.OnStartPage(*page.context);
    chat.SetConnectString(connect_string());
    chat.SetUserName("ann");
    chat.SetLastMsgNb(-1);
    chat.ChatIcons()->Add("smile", "smile.gif");
    chat.ChatIcons()->Add("ghost", "ghost.gif");  // registered, picture missing
    // The callback comes after the defaults so that a case can override them, and before ShowList
    // because the row is written there.
    if (setup) setup(chat);
    chat.ShowList();
    const std::string& out = page.response.text();
    // The marker is 24 characters long, 22 of markup and 2 for the line break, so start lands on
    // the first character of the row. The backward search stops at the last closing body tag,
    // which leaves out the end of the page.
    const size_t start = out.find("<td></td></tr></table>\r\n") + 24;
    return out.substr(start, out.rfind("</BODY>") - start);
  }
  // Builds the frame of an expected row: a table with one picture cell 15 wide, then the cells
  // passed in. Callers supply the line breaks inside the cells themselves, since the comparison is
  // exact.
  static std::string Table(const std::string& image, const std::string& cells) {
    return Lines({"<table border='0' cellpadding='1' cellspacing='1' width='100%'>", "<tr>"}) +
           "<td valign=top width='15'><img src='/Corvalo/images/" + image + "' WIDTH=15 HEIGHT=15 border=0></td>\r\n" +
           cells + Lines({"</tr>", "</table>"});
  }
  std::filesystem::path root_;
  testing::RegistryFile no_registry_;
};

// System events have neither sender nor recipient, so the name cell shows the administrator
// caption. Their text is encoded in full: the bold tag comes out as entities here, while a public
// message keeps it.
TEST_P(MessageRowsTest, SystemEvents) {
  struct Case {
    int32_t code;
    const char* image;
    const char* key;  // set to "teal" for the case: the row must read its own key
  } cases[] = {{1, "in.gif", "MSGLIST_ENTER_FONT"},
               {2, "out.gif", "MSGLIST_QUIT_FONT"},
               {5, "out.gif", "MSGLIST_QUIT_TIMEOUT_FONT"},
               {6, "out.gif", "MSGLIST_PAUSE_FONT"},
               {7, "in.gif", "MSGLIST_PAUSEEND_FONT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Only the key under test is teal. A row that read another event's key would come out in that
    // key's own colour and fail.
    EXPECT_EQ(Row(c.code, -1, -1, "<b>x</b> & y", "", [&](Vintalk& chat) { chat.Colors()->Set(c.key, "teal"); }),
              Table(c.image,
                    "<td valign=top width='30%'><font color=teal>administrator</font></td>\r\n"
                    "<td valign=top width='70%'><font color=teal>&lt;b&gt;x&lt;/b&gt; &amp; y</font></td>\r\n"));
  }
  // The caption follows the page language, while the stored text is shown as it is. With no colour
  // set, the entry event falls back to darkgreen.
  EXPECT_EQ(Row(1, -1, -1, "in", "", [](Vintalk& chat) { chat.SetLanguage("FR"); }),
            Table("in.gif",
                  "<td valign=top width='30%'><font color=darkgreen>administrateur</font></td>\r\n"
                  "<td valign=top width='70%'><font color=darkgreen>in</font></td>\r\n"));
}

TEST_P(MessageRowsTest, PublicMessages) {
  // By default a public message keeps its bold tags, and its text is black whoever sent it.
  const std::string text = "<td valign=top width='70%'><font color=black>hi <b>all</b></font></td>\r\n";
  EXPECT_EQ(Row(3, 5, -1, "hi <b>all</b>"),
            Table("null.gif", "<td valign=top width='30%'><font color=blue>ann</font></td>\r\n" + text))
      << "the visitor's own name is never linked";
  // The message text is repeated as the mail subject, percent-encoded: the space becomes %20, the
  // angle brackets %3C and %3E, and the slash %2F.
  EXPECT_EQ(Row(3, 6, -1, "hi <b>all</b>"),
            Table("null.gif",
                  "<td valign=top width='30%'><A HREF='mailto:bo@example.org?subject=Corvalo%20message%20%3A%20"
                  "hi%20%3Cb%3Eall%3C%2Fb%3E'><font color=black>bo</font></A></td>\r\n" +
                      text));
  // Without a stored address there is nothing to link to, so the name stands alone.
  EXPECT_EQ(Row(3, 7, -1, "hi <b>all</b>"),
            Table("null.gif", "<td valign=top width='30%'><font color=black>cy</font></td>\r\n" + text));
  // A first and last name in USERS take the place of the username.
  EXPECT_EQ(Row(3, 8, -1, "x"), Table("null.gif",
                                      "<td valign=top width='30%'><font color=black>Dee Ray</font></td>\r\n"
                                      "<td valign=top width='70%'><font color=black>x</font></td>\r\n"));
  // No USERS row matches number 99, yet the message must still be listed. A lookup that dropped
  // messages without a matching sender would lose this row.
  EXPECT_EQ(Row(3, 99, -1, "x"), Table("null.gif",
                                       "<td valign=top width='30%'><font color=black></font></td>\r\n"
                                       "<td valign=top width='70%'><font color=black>x</font></td>\r\n"))
      << "a user who has left shows with an empty name";
  // Switching on full encoding turns even the permitted bold tags into entities.
  EXPECT_EQ(Row(3, 5, -1, "hi <b>all</b>", "", [](Vintalk& chat) { chat.SetHTMLEncode(true); }),
            Table("null.gif",
                  "<td valign=top width='30%'><font color=blue>ann</font></td>\r\n"
                  "<td valign=top width='70%'><font color=black>hi &lt;b&gt;all&lt;/b&gt;</font></td>\r\n"));
}

// The colours of a private heading follow the role and not the visitor: the sender is blue and the
// recipient red, so ann is blue in the first case and red in the second. A mail link is added for
// the other person only when an address is stored.
TEST_P(MessageRowsTest, PrivateHeadings) {
  const std::string text = "<td valign=top width='70%'><font color=blue>psst</font></td>\r\n";
  EXPECT_EQ(Row(4, 5, 6, "psst"), Table("private.gif",
                                        "<td valign=top width='30%'>private : from <font color=blue>ann</font> to "
                                        "<A HREF='mailto:bo@example.org?subject=Corvalo%20message%20%3A%20psst'>"
                                        "<font color=red>bo</font></a>.\r\n</td>\r\n" +
                                            text));
  EXPECT_EQ(Row(4, 6, 5, "psst"), Table("private.gif",
                                        "<td valign=top width='30%'>private : from "
                                        "<A HREF='mailto:bo@example.org?subject=Corvalo%20message%20%3A%20psst'>"
                                        "<font color=blue>bo</font></a> to <font color=red>ann</font>.\r\n</td>\r\n" +
                                            text));
  EXPECT_EQ(Row(4, 7, 5, "psst"), Table("private.gif",
                                        "<td valign=top width='30%'>private : from <font color=blue>cy</font> to "
                                        "<font color=red>ann</font>.\r\n</td>\r\n" +
                                            text));
  // A custom heading may use the same placeholder twice, and both places are filled. The full stop
  // belongs to the default wording, so it is missing here, while the line break is still added.
  EXPECT_EQ(Row(4, 5, 7, "psst", "", [](Vintalk& chat) { chat.SetMsgPrivate("<userfrom>/<userfrom>"); }),
            Table("private.gif",
                  "<td valign=top width='30%'><font color=blue>ann</font>/<font color=blue>ann</font>"
                  "\r\n</td>\r\n" +
                      text));
  // The visitor's own name is encoded too, and is not searched for placeholders.
  const std::string own = Row(4, 5, 7, "psst", "", [](Vintalk& chat) {
    // The visitor's name in the heading comes from these page properties, as ann's USERS row holds
    // no first or last name. The placeholder inside the name must stay visible as text and not
    // turn into cy.
    chat.SetFirstName("<script>x</script><userto>");
    chat.SetLastName("Lee");
  });
  EXPECT_NE(own.find("from <font color=blue>&lt;script&gt;x&lt;/script&gt;&lt;userto&gt; Lee</font> to "
                     "<font color=red>cy</font>."),
            std::string::npos)
      << own;
}

TEST_P(MessageRowsTest, ChatIcons) {
  const std::string with_icon =
      "<td valign=top width='70%'><table border='0' cellpadding='0' cellspacing='0' width='100%'><tr>"
      "<td valign=top width='15'><img src='/Corvalo/images/smile.gif' WIDTH=15 HEIGHT=15 border=0 alt=\"smile\"></td>"
      "<td valign=top width='100%'><font color=COLOR>&nbsp;&nbsp;hey</font></td></tr></table></td>\r\n";
  // Fills the COLOR slot in a copy, so the same template serves both the black public text and the
  // blue private text.
  auto colored = [&](const std::string& color) {
    std::string s = with_icon;
    s.replace(s.find("COLOR"), 5, color);
    return s;
  };
  const std::string own = "<td valign=top width='30%'><font color=blue>ann</font></td>\r\n";
  EXPECT_EQ(Row(3, 5, -1, "hey", "SMILE"), Table("null.gif", own + colored("black"))) << "names match in any case";
  // The recipient cy has no address, but that affects only the heading; the icon cell is the same
  // as in a public message apart from the text colour.
  EXPECT_NE(Row(4, 5, 7, "hey", "smile").find(colored("blue")), std::string::npos);
  const std::string plain = "<td valign=top width='70%'><font color=black>hey</font></td>\r\n";
  EXPECT_EQ(Row(3, 5, -1, "hey", "ghost"), Table("null.gif", own + plain)) << "picture missing";
  EXPECT_EQ(Row(3, 5, -1, "hey", "wink"), Table("null.gif", own + plain)) << "not registered on this page";
  // The icon is stored with the event and its picture exists, so only the event kind keeps it out
  // of the row.
  EXPECT_EQ(Row(1, -1, -1, "hey", "smile").find("smile.gif"), std::string::npos) << "events carry no icon";
}

TEST_P(MessageRowsTest, Dates) {
  auto dated = [](Vintalk& chat) { chat.SetShowDate(true); };
  const std::string date = "<font color=black>2026-03-04 05:06:07</font></td>\r\n";
  // The piece searched for begins at the end of the message cell and ends with the row's closing
  // tag, which pins the date as the last column.
  EXPECT_NE(Row(3, 5, -1, "x", "", dated).find("</font></td>\r\n<td valign=top width='0%'>" + date + "</tr>"),
            std::string::npos)
      << "the date column keeps its default width of 0";
  EXPECT_NE(Row(3, 5, -1, "x", "",
                [](Vintalk& chat) {
                  chat.SetShowDate(true);
                  chat.SetPercentDateColSize(15);
                })
                .find("<td valign=top width='15%'>" + date),
            std::string::npos);
  // The width of 15 set here must have no effect on a private row.
  EXPECT_NE(Row(4, 5, 7, "x", "smile",
                [](Vintalk& chat) {
                  chat.SetShowDate(true);
                  chat.SetPercentDateColSize(15);
                })
                .find("</table></td>\r\n<td valign=top width='20%'>" + date),
            std::string::npos)
      << "a private message's date cell is always 20%";
  // Dates are off unless a page asks for them.
  EXPECT_EQ(Row(3, 5, -1, "x").find("2026-03-04"), std::string::npos);
}

TEST_P(MessageRowsTest, StoredTextCannotBreakOut) {
  // A message with a quote must not end the mail link's attribute.
  const std::string row = Row(3, 6, -1, "x' onmouseover='alert(1)");
  // The quote becomes %27 and the equals sign %3D, so the attribute runs on to its real closing
  // quote.
  EXPECT_NE(row.find("subject=Corvalo%20message%20%3A%20x%27%20onmouseover%3D%27alert%281%29'>"), std::string::npos)
      << row;
  // In the text cell the same quotes are ordinary characters and stay as typed.
  EXPECT_NE(row.find(">x' onmouseover='alert(1)</font>"), std::string::npos);
  // The doubled quote is SQL escaping, so the stored address is a'b@x. The username is replaced as
  // well, to try markup in both columns that feed the name cell.
  conn_.Execute("UPDATE USERS SET USERNAME = '<img src=x onerror=alert(1)>', EMAIL = 'a''b@x' WHERE ID_USER = 6");
  const std::string named = Row(3, 6, -1, "<script>alert(1)</script><i>ok");
  EXPECT_NE(named.find("mailto:a&#39;b@x?subject="), std::string::npos) << named;
  EXPECT_NE(named.find(">&lt;img src=x onerror=alert(1)&gt;</font></A>"), std::string::npos);
  // The script tags are encoded and the italic tag is kept. The message never closes it, so the
  // row adds the closing tag itself to stop the style from running into later cells.
  EXPECT_NE(named.find(">&lt;script&gt;alert(1)&lt;/script&gt;<i>ok</i></font>"), std::string::npos) << named;
}

// Parameterised tests run only for an instantiated suite; without this line none of the cases
// above would run.
CORVALO_INSTANTIATE_DATABASE_TEST(MessageRowsTest);

}  // namespace
}  // namespace corvalo::core
