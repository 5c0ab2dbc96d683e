// Guards the message list frame: what the visitor may see, order, search,
// the message index, paging and its links, the reload forms, and the page
// around the rows byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "automation/error.h"
#include "store/chat/held_room_states.h"
#include "store/schema/schema.h"
#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using automation::Variant;
using testing::Lines;

// Tests write events straight into the tables and load the list with List, which renders the same
// request three times: from the database, then twice with the room's state held. An expectation on
// its result therefore covers both ways of reading. Shown picks the row texts out of the page, and
// Texts builds the run of names to compare them with. As a database fixture, it runs its tests on
// the engines the suite is instantiated for.
class MessageListTest : public testing::ChatDatabaseTest {
 protected:
  // Stores an event in room `room`; -1 for a user means none.
  void Event(int32_t id, int32_t code, int32_t from, int32_t to, const std::string& text,
             const std::string& date = "2026-01-01 00:00:00", int32_t room = 1) {
    // Events such as an entry have neither sender nor recipient; the -1 a test passes is stored as
    // NULL, not as a user number.
    auto user = [](int32_t n) { return n == -1 ? Variant::Null() : Variant(n); };
    // The values are bound as parameters, so the search tests can store quotes, percent signs and
    // backslashes unchanged.
    conn_.Execute(
        "INSERT INTO CHAT (ID_CHAT, ID_CHATEVENT, ID_USER_FROM, ID_USER_TO, TEXT, DATE_CREATION) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {Variant(id), Variant(code), user(from), user(to), Variant(text), Variant(date)});
    // An event's room stands in this table and not in CHAT, so the room given here alone decides
    // which list the event belongs to.
    conn_.Execute("INSERT INTO ROOM_CHAT (ID_ROOM, ID_CHAT) VALUES (?, ?)", {Variant(room), Variant(id)});
  }
  // Loads the list as `user` with the given request values, reading the
  // database; then again twice from the room's rows held for all visitors
  // (read, then taken from memory), which must show the same page.
  std::string List(std::initializer_list<std::pair<const char*, std::string>> form,
                   const std::function<void(Vintalk&)>& setup = {}, const std::string& user = "ann") {
    // This load must come before HoldRoomStates: it is the reference page, read from the database,
    // against which the held ones are judged.
    const std::string read = Load(form, setup, user);
    store::HoldRoomStates(connect_string());
    // The held state is used only after its signal is there, so the wait comes before the next
    // loads. It is an EXPECT because an ASSERT returns without a value and cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(store::AwaitRoomStateSignal(connect_string(), std::chrono::seconds(10)));
    const std::string held_first = Load(form, setup, user);
    const std::string held_again = Load(form, setup, user);
    // Dropping the held state makes the next List start from the database again, after whatever
    // the test has changed in between.
    store::ForgetRoomStates(connect_string());
    EXPECT_EQ(held_first, read) << "the held rows, first read";
    EXPECT_EQ(held_again, read) << "the held rows, from memory";
    return read;
  }
  // Each load has a new page, so the three loads of one List share no page object. `setup` comes
  // last and can override what was set before it. The room passed to ShowRoom stays 1 even when
  // the form names another, as the check on the empty room 2 does.
  std::string Load(std::initializer_list<std::pair<const char*, std::string>> form,
                   const std::function<void(Vintalk&)>& setup, const std::string& user) {
    auto page = NewPage();
    page->chat.SetUserName(user);
    page->page.request.SetForm("QUERY", "CHAT_MSG_LIST");
    for (const auto& [name, value] : form) page->page.request.SetForm(name, value);
    if (setup) setup(page->chat);
    Variant room(1);
    page->chat.ShowRoom(room);
    return page->Output();
  }
  // The texts of the rows shown, in order.
  static std::vector<std::string> Shown(const std::string& page) {
    // Only the text column is 70% wide; the sender's cell has 30% and the "no message found" cell
    // 52%, so neither counts as a row. The capture is the page's raw text: entities are not
    // decoded, and a text holding a tag would not match.
    static const std::regex text_cell("width='70%'><font color=[^>]*>([^<]*)</font>");
    std::vector<std::string> out;
    for (std::sregex_iterator it(page.begin(), page.end(), text_cell), end; it != end; ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }
  // The order of the arguments gives the direction: Texts(25, 16) yields the ten names m25 down to
  // m16, Texts(16, 25) the same ten upwards, and equal arguments a single name.
  static std::vector<std::string> Texts(int first, int last) {
    std::vector<std::string> out;
    for (int n = first; first <= last ? n <= last : n >= last; n += first <= last ? 1 : -1) {
      out.push_back("m" + std::to_string(n));
    }
    return out;
  }
  // 25 public messages of ann, m1 oldest, one second apart.
  void TwentyFive() {
    // The list shows rows only to a visitor present in the room, and "ann" is the one List loads
    // as by default.
    AddPresentUser(5, "ann");
    for (int n = 1; n <= 25; ++n) {
      // The seconds are padded to two digits, 00:00:09 before 00:00:10, so the dates sort the same
      // way as the numbers even when compared as text.
      Event(n, 3, 5, -1, "m" + std::to_string(n),
            "2026-01-01 00:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n));
    }
  }
  // As a member it is built before SetUp runs, so it is already in place when the database fixture
  // prepares itself.
  testing::RegistryFile no_registry_;
};

// The page is put together from pieces: head, a script line for some sources, rest, that source's
// form, the refresh form and the row. FRAME_SRC alone changes between the four loads, so a
// difference can come only from it.
TEST_P(MessageListTest, ThePageAroundTheRows) {
  AddPresentUser(5, "ann");
  // The event's number equals the index sent below, so it is just within range. Having no sender,
  // it is shown as "administrator".
  Event(3, 1, -1, -1, "ann has entered the room.");
  // The head stops inside Form_Focus, after its focus lines, because that is where the submit of a
  // redirect form is inserted.
  const std::string head = Lines({"<HTML>",
                                  "<HEAD>",
                                  "<STYLE>",
                                  "<!--",
                                  "A:link {color=blue;text-decoration : none}",
                                  "A:visited {color=blue;text-decoration : none}",
                                  "A:hover {color=blue;text-decoration : underline}",
                                  "A:active {color=blue;text-decoration : underline}",
                                  "A {font-family:helv,helvetica;font-size:9pt;text-decoration:none};",
                                  "TD {font-family:helv,helvetica;font-size:9pt;};",
                                  "-->",
                                  "</STYLE>",
                                  "<SCRIPT language='JavaScript'>",
                                  "function page(i) { ",
                                  "  document.FormRefresh.PAGE.value=i;",
                                  "  document.FormRefresh.submit();",
                                  "  return;",
                                  "} ",
                                  "function Form_Focus(){ ",
                                  "  if (parent.FBOTTOM.document.form_message != null)",
                                  "     parent.FBOTTOM.document.form_message.message.focus();"});
  // It begins with the brace that closes Form_Focus and ends in a bare <tr> with no line break, so
  // the next form follows on the same line.
  const std::string rest = Lines({"} ", "</SCRIPT>", "</HEAD>", "<BODY BGCOLOR=white onLoad='Form_Focus()'>",
                                  "<table border=0 cellpadding=0 cellspacing=0>"}) +
                           "<tr>";
  // page(i) in the script fills PAGE and submits this form, which must therefore carry everything
  // else the next load needs. The request named no order, yet DESC is written: the default is
  // carried on explicitly.
  const std::string refresh = Lines(
      {"<form name='FormRefresh' method='POST' action='/chat'>", "<INPUT TYPE=hidden NAME=QUERY VALUE='CHAT_MSG_LIST'>",
       "<INPUT TYPE=hidden NAME='ID_ROOM' VALUE='1'>", "<INPUT TYPE=hidden NAME='PAGE'>",
       "<INPUT TYPE=hidden NAME='SORT_ORDER' value='DESC'>", "<INPUT TYPE=hidden NAME='ID_CHAT_INDEX' VALUE='3'>",
       "<INPUT TYPE=hidden NAME='TEXT' VALUE=''>", "<input type=hidden name='LAST_ID_CHAT' value=3>",
       "<input type=hidden name='LAST_EDIT' value=0>", "</form>", "<td></td></tr></table>"});
  const std::string row = Lines(
      {"<table border='0' cellpadding='1' cellspacing='1' width='100%'>", "<tr>",
       "<td valign=top width='15'><img src='/Corvalo/images/in.gif' WIDTH=15 HEIGHT=15 border=0></td>",
       "<td valign=top width='30%'><font color=darkgreen>administrator</font></td>",
       "<td valign=top width='70%'><font color=darkgreen>ann has entered the room.</font></td>", "</tr>", "</table>"});
  EXPECT_EQ(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "3"}}),
            head + rest + refresh + row + Lines({"</BODY>", "</HTML>"}));

  // The source is sent as "fheader" and still matches, so the comparison ignores case. Form_Focus
  // runs on load and submits this form into the header's frame, which reloads the header along
  // with the list.
  const std::string header_form =
      Lines({"<form name='REDIRECT_HEADER' method='POST' action='/chat' target='FHEADER'>",
             "<input type=hidden name='QUERY' value='CHAT_HEADER'>", "<input type=hidden name='ID_ROOM' value='1'>",
             "<input type=hidden name='ID_CHAT_INDEX' value='3'>", "</form>"});
  EXPECT_EQ(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "3"}, {"FRAME_SRC", "fheader"}}),
            head + Lines({"document.REDIRECT_HEADER.submit();"}) + rest + header_form + refresh + row +
                Lines({"</BODY>", "</HTML>"}));
  // The user list's form carries no message index, unlike the header's.
  const std::string users_form = Lines({"<form name='REDIRECT_USER' method='POST' action='/chat' target='FUSERS'>",
                                        "<input type=hidden name='QUERY' value='CHAT_USER_LIST'>",
                                        "<input type=hidden name='ID_ROOM' value='1'>", "</form>"});
  EXPECT_EQ(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "3"}, {"FRAME_SRC", "FUsers"}}),
            head + Lines({"document.REDIRECT_USER.submit();"}) + rest + users_form + refresh + row +
                Lines({"</BODY>", "</HTML>"}));
  EXPECT_EQ(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "3"}, {"FRAME_SRC", "FBOTTOM"}}),
            head + rest + refresh + row + Lines({"</BODY>", "</HTML>"}))
      << "any other source is ignored";
}

// The values return inside single-quoted attributes, so an apostrophe has to become &#39; or it
// would end the attribute. The room " 1" is accepted as a number and yet written back with its
// space.
TEST_P(MessageListTest, StateIsCarriedEncoded) {
  const std::string page =
      List({{"ID_ROOM", " 1"}, {"ID_CHAT_INDEX", "0"}, {"SORT_ORDER", "x'><script>"}, {"TEXT", "it's <b>"}});
  EXPECT_NE(page.find("<INPUT TYPE=hidden NAME='ID_ROOM' VALUE=' 1'>"), std::string::npos) << "as received";
  EXPECT_NE(page.find("<INPUT TYPE=hidden NAME='SORT_ORDER' value='x&#39;&gt;&lt;script&gt;'>"), std::string::npos);
  EXPECT_NE(page.find("<INPUT TYPE=hidden NAME='TEXT' VALUE='it&#39;s &lt;b&gt;'>"), std::string::npos);
  // The page's own tag is written <SCRIPT in capitals, so this search in small letters can find
  // only the one sent in SORT_ORDER.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

// A private message (kind 4) shows to its sender and its recipient alone. Ann sees m3, sent to
// her, and m4, which she sent, but not m5; cy sees m4 and m5 but not m3. Cy wrote m6 himself, and
// it still stays out because it belongs to room 2.
TEST_P(MessageListTest, WhatTheVisitorMaySee) {
  AddPresentUser(5, "ann");
  AddPresentUser(6, "bo");
  AddPresentUser(7, "cy");
  Event(1, 1, -1, -1, "m1", "2026-01-01 00:00:01");
  Event(2, 3, 6, -1, "m2", "2026-01-01 00:00:02");
  Event(3, 4, 6, 5, "m3", "2026-01-01 00:00:03");      // bo to ann
  Event(4, 4, 5, 7, "m4", "2026-01-01 00:00:04");      // ann to cy
  Event(5, 4, 6, 7, "m5", "2026-01-01 00:00:05");      // bo to cy
  Event(6, 3, 7, -1, "m6", "2026-01-01 00:00:06", 2);  // another room
  // With -1 no index limits the rows, so what is missing from a list is missing because of who is
  // reading.
  auto all = [](Vintalk& chat) { chat.SetLastMsgNb(-1); };
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}}, all, "ann")), (std::vector<std::string>{"m4", "m3", "m2", "m1"}));
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}}, all, "cy")), (std::vector<std::string>{"m5", "m4", "m2", "m1"}));
  // Only a visitor present in the room reads it.
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}}, all, "stranger")), (std::vector<std::string>{}))
      << "a visitor without a user row";
  // Only the presence goes; cy's user row stays. This tells a known user who left from the
  // stranger above, who has no row at all.
  conn_.Execute("DELETE FROM ROOM_CHATUSER WHERE ID_USER = 7");
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}}, all, "cy")), (std::vector<std::string>{})) << "a user who left";
}

TEST_P(MessageListTest, OrderAndIndex) {
  TwentyFive();
  auto all = [](Vintalk& chat) { chat.SetLastMsgNb(-1); };
  // The index itself is included: 20 gives the six events m25 to m20.
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "20"}})), Texts(25, 20)) << "newest first from the index";
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "20"}, {"SORT_ORDER", "ASC"}})), Texts(20, 25));
  // The order is compared exactly, so "desc" lists oldest first, and it is carried on as sent.
  const std::string lower = List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "20"}, {"SORT_ORDER", "desc"}});
  EXPECT_EQ(Shown(lower), Texts(20, 25)) << "only DESC exactly gives newest first";
  EXPECT_NE(lower.find("NAME='SORT_ORDER' value='desc'"), std::string::npos);
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "20"}}, all)), Texts(25, 1))
      << "LastMsgNb -1 ignores the index";
  // LAST_ID_CHAT is the number of the newest event, here 25.
  EXPECT_NE(List({{"ID_ROOM", "1"}}).find("name='LAST_ID_CHAT' value=25>"), std::string::npos);
}

// The limit is set when the visitor enters, and the index of a later request can only narrow it.
TEST_P(MessageListTest, HowFarBackAVisitorReadsIsFixedAtEntry) {
  TwentyFive();
  // Ann must be absent for ShowRoom to make her enter; TwentyFive had put her in the room.
  conn_.Execute("DELETE FROM ROOM_CHATUSER");
  auto page = NewPage();
  page->chat.SetUserName("ann");
  page->chat.SetLastMsgNb(3);
  Variant room(1);
  page->chat.ShowRoom(room);  // enters: the last three events and the entry are shown
  // The last three of the 25 events are m23, m24 and m25, so her index is 23.
  ASSERT_NE(page->Output().find("name='ID_CHAT_INDEX' value='23'"), std::string::npos) << page->Output();
  auto three = [](Vintalk& chat) { chat.SetLastMsgNb(3); };
  // Index 1 asks for everything but gives four rows: m23, m24, m25 and her entry. Index 25 below
  // leaves two, m25 and the entry.
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "1"}}, three)).size(), 4u)
      << "an index lower than the entry's reads no further back";
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "25"}}, three)).size(), 2u) << "a higher one narrows";
}

TEST_P(MessageListTest, AListWithoutPagingShowsAtMostTheNewestRows) {
  TwentyFive();
  auto capped = [](Vintalk& chat) {
    chat.SetLastMsgNb(-1);
    chat.SetListRowCap(10);
  };
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}}, capped)), Texts(25, 16));
  // The cap picks the newest ten before the order is applied. Sorting first and cutting afterwards
  // would give m1 to m10.
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"SORT_ORDER", "ASC"}}, capped)), Texts(16, 25))
      << "the newest rows, oldest first";
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}},
                       [](Vintalk& chat) {
                         chat.SetLastMsgNb(-1);
                         chat.SetListRowCap(0);
                       }))
                .size(),
            25u)
      << "no cap";
}

TEST_P(MessageListTest, Search) {
  AddPresentUser(5, "ann");
  // The texts come in pairs of purpose: "axb" is there to be matched by the underscore in "a_b",
  // and the others hold a quote, a percent sign and a backslash, which a query could misread.
  const char* texts[] = {"it's here", "100% sure", "a_b", "axb", "back\\slash", "plain"};
  for (int n = 0; n < 6; ++n) Event(n + 1, 3, 5, -1, texts[n], "2026-01-01 00:00:0" + std::to_string(n + 1));
  Event(7, 2, -1, -1, "plain left the room.", "2026-01-01 00:00:08");
  // "1%e" finds "100% sure", the percent sign standing for "00% sur". "a_b" finds events 3 and 4,
  // newest first, hence "axb" in front. The single backslash is matched as itself and does not
  // escape anything.
  struct Case {
    const char* search;
    std::vector<std::string> shown;
  } cases[] = {
      {"it's", {"it's here"}}, {"1%e", {"100% sure"}},                        // "%" matches any run of characters
      {"a_b", {"axb", "a_b"}},                                                // "_" matches any one character
      {"\\", {"back\\slash"}}, {"plain", {"plain left the room.", "plain"}},  // events are searched too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    const std::string page = List({{"ID_ROOM", "1"}, {"TEXT", c.search}}, [](Vintalk& chat) { chat.SetLastMsgNb(-1); });
    EXPECT_EQ(Shown(page), c.shown);
    EXPECT_EQ(page.find("no message found"), std::string::npos);
  }
  // The quote is part of the text searched for. Were it to end the string in the statement, the
  // condition would hold for every row and the list would not be empty.
  const std::string none = List({{"ID_ROOM", "1"}, {"TEXT", "' OR 1=1 --"}});
  EXPECT_TRUE(Shown(none).empty());
  // The notice takes the place of the rows, in a table of its own whose cells have other widths,
  // and the page is still closed as usual.
  EXPECT_NE(none.find(Lines({"<table border='0' cellpadding='1' cellspacing='1' width='100%'>", "<tr>",
                             "<td width='3%'></td>", "<td width='22%'></td>", "<td width='3%'></td>"}) +
                      "<td width='52%'><a NAME=a10></A><font color=black>no message found</font></td>\r\n" +
                      Lines({"<td width='20%' class='dat'></td>", "</tr>", "</table>", "</BODY>", "</HTML>"})),
            std::string::npos);
  const std::string french = List({{"ID_ROOM", "1"}, {"TEXT", "zzz"}}, [](Vintalk& chat) { chat.SetLanguage("FR"); });
  EXPECT_NE(french.find(">aucun résultat trouvé</font></td>"), std::string::npos);
  // Nothing was stored in room 2, so this list is empty without a search.
  const std::string empty_room = List({{"ID_ROOM", "2"}});
  EXPECT_EQ(empty_room.find("no message found"), std::string::npos) << "no notice without a search text";
  EXPECT_NE(empty_room.find("</table>\r\n</BODY>"), std::string::npos);
}

TEST_P(MessageListTest, SearchFoldsCaseAndAccents) {
  AddPresentUser(5, "ann");
  const char* texts[] = {"Un caf\u00E9 ?", "\u00C5NGSTR\u00D6M", "Stra\u00DFe", "cafard"};
  // "cafard" is there as the near miss: "CAF" finds it, but "cafe" must not, since its fourth
  // letter is an a.
  for (int n = 0; n < 4; ++n) Event(n + 1, 3, 5, -1, texts[n], "2026-01-01 00:00:0" + std::to_string(n + 1));
  store::CreateSchema(conn_);  // the folded copies of events written by hand, as at a start
  // Both the search and the text are folded: "cafe" finds "café", and "STRASSE" finds "Straße"
  // because ß folds to two letters, so a comparison letter by letter would not do.
  struct Case {
    const char* search;
    std::vector<std::string> shown;
  } cases[] = {
      {"CAF\u00C9", {"Un caf\u00E9 ?"}},     {"cafe", {"Un caf\u00E9 ?"}},
      {"CAF", {"cafard", "Un caf\u00E9 ?"}}, {"\u00E5ngstr\u00F6m", {"\u00C5NGSTR\u00D6M"}},
      {"STRASSE", {"Stra\u00DFe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"TEXT", c.search}}, [](Vintalk& chat) { chat.SetLastMsgNb(-1); })),
              c.shown);
  }
  // A text changed by hand is searched as it now reads.
  conn_.Execute("UPDATE CHAT SET TEXT = 'Un th\u00E9 ?' WHERE ID_CHAT = 1");
  // CreateSchema is not called again after the update, so a folded copy made from the old text
  // must no longer count: event 1 has lost its "caf" and only "cafard" is left.
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"TEXT", "caf"}}, [](Vintalk& chat) { chat.SetLastMsgNb(-1); })),
            std::vector<std::string>{"cafard"});
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"TEXT", "th\u00E9"}}, [](Vintalk& chat) { chat.SetLastMsgNb(-1); })),
            std::vector<std::string>{"Un th\u00E9 ?"});
}

// 25 rows at ten a page make three pages of 10, 10 and 5.
TEST_P(MessageListTest, Paging) {
  TwentyFive();
  auto paged = [](int16_t rows) {
    return [rows](Vintalk& chat) {
      chat.SetLastMsgNb(-1);
      chat.SetMaxMsgDisp(rows);
    };
  };
  // On the first page the "<" is plain text, there being no page before it, while ">" leads to
  // page 2; the current page is bold and not a link.
  const std::string links1 =
      "<table width='100%' border=0 cellpadding=4 cellspacing=0>\r\n<tr valign=bottom>\r\n"
      "<td>&lt;&nbsp;&nbsp;<b>1</b><a HREF='JavaScript:page(2);'>&nbsp;2&nbsp;</A>"
      "<a HREF='JavaScript:page(3);'>&nbsp;3&nbsp;</A><a HREF='JavaScript:page(2);'>&nbsp;&nbsp;&gt;</A></td>\r\n"
      "</tr>\r\n</table>\r\n";
  // The last page is the mirror image: "<" leads to page 2 and ">" is plain text.
  const std::string links3 =
      "<table width='100%' border=0 cellpadding=4 cellspacing=0>\r\n<tr valign=bottom>\r\n"
      "<td><a HREF='JavaScript:page(2);'>&lt;&nbsp;&nbsp;</A><a HREF='JavaScript:page(1);'>&nbsp;1&nbsp;</A>"
      "<a HREF='JavaScript:page(2);'>&nbsp;2&nbsp;</A><b>3</b>&nbsp;&nbsp;&gt;</td>\r\n</tr>\r\n</table>\r\n";
  // An empty PAGE means the first page, and 7 falls back to page 3. The null links of page 2 skip
  // the comparison in the loop; its bold number is checked after it.
  struct Case {
    const char* page;
    std::vector<std::string> shown;
    const std::string* links;
  } cases[] = {
      {"", Texts(25, 16), &links1}, {"1", Texts(25, 16), &links1}, {"2", Texts(15, 6), nullptr},
      {"3", Texts(5, 1), &links3},  {"7", Texts(5, 1), &links3},  // past the end: the last page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string page = List({{"ID_ROOM", "1"}, {"PAGE", c.page}}, paged(10));
    EXPECT_EQ(Shown(page), c.shown);
    if (c.links != nullptr) {
      const size_t first = page.find(*c.links);
      ASSERT_NE(first, std::string::npos);
      // Searching again from one character past the first match proves a second copy of the links.
      EXPECT_NE(page.find(*c.links, first + 1), std::string::npos) << "links above and below the rows";
    }
  }
  EXPECT_NE(List({{"ID_ROOM", "1"}, {"PAGE", "2"}}, paged(10)).find("<b>2</b>"), std::string::npos);
  // Pages are counted in the order shown, so page 2 from the oldest is m11 to m20, not the m15 to
  // m6 of the other order.
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"PAGE", "2"}, {"SORT_ORDER", "ASC"}}, paged(10))), Texts(11, 20));
  const std::string one_page = List({{"ID_ROOM", "1"}}, paged(25));
  EXPECT_EQ(Shown(one_page).size(), 25u);
  EXPECT_EQ(one_page.find("JavaScript:page("), std::string::npos) << "exactly one page: no links";
  // 24 rows a page leave m1 alone on a second page, which is enough for links to appear.
  const std::string one_more = List({{"ID_ROOM", "1"}}, paged(24));
  EXPECT_EQ(Shown(one_more), Texts(25, 2));
  EXPECT_NE(one_more.find("<b>1</b><a HREF='JavaScript:page(2);'>&nbsp;2&nbsp;</A>"
                          "<a HREF='JavaScript:page(2);'>&nbsp;&nbsp;&gt;</A>"),
            std::string::npos)
      << "one row more than a page: two pages";
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}, {"PAGE", "0"}}, [](Vintalk& chat) { chat.SetLastMsgNb(-1); })).size(), 25u)
      << "PAGE is not read while paging is off";
  // "0" and "-1" are whole numbers below the first page; "x" and "1.5" are not whole numbers. All
  // four are refused, while a page past the end is not.
  for (const char* bad : {"0", "-1", "x", "1.5"}) {
    SCOPED_TRACE(bad);
    // The throw comes from List's first load, before it holds the room's state, so no held state
    // is left behind for the next round.
    EXPECT_THROW(List({{"ID_ROOM", "1"}, {"PAGE", bad}}, paged(10)), automation::AutomationError);
  }
}

TEST_P(MessageListTest, AnUnknownKindWritesNothingButTakesItsPlace) {
  TwentyFive();
  // No kind 9 is known to the list, so event 24 stays among the rows read but has nothing to
  // write.
  conn_.Execute("UPDATE CHAT SET ID_CHATEVENT = 9 WHERE ID_CHAT = 24");
  // A page of three takes events 25, 24 and 23. Only two show, and m22 does not move up to fill
  // the gap.
  EXPECT_EQ(Shown(List({{"ID_ROOM", "1"}},
                       [](Vintalk& chat) {
                         chat.SetLastMsgNb(-1);
                         chat.SetMaxMsgDisp(3);
                       })),
            (std::vector<std::string>{"m25", "m23"}));
}

TEST_P(MessageListTest, BadNumbersAndNoDatabase) {
  // "1 OR 1=1" begins with a valid room number, so it must be refused as a whole and not read as
  // 1.
  for (auto field : {std::pair<const char*, const char*>{"ID_ROOM", "1 OR 1=1"}, {"ID_CHAT_INDEX", "x"}}) {
    SCOPED_TRACE(field.first);
    auto page = NewPage();
    page->page.request.SetForm(field.first, field.second);
    EXPECT_THROW(page->chat.ShowList(), automation::AutomationError);
  }
  auto page = NewPage();
  // SQLite creates a missing file but not a missing directory, so this database cannot be opened,
  // whichever engine the test runs for.
  page->chat.SetConnectString("sqlite3://db=/nonexistent/dir/x.db");
  page->page.request.SetForm("ID_ROOM", "1");
  // Without a database ShowList does not throw: the head has already been written, and the output
  // ends with the notice right after the BODY tag.
  page->chat.ShowList();
  EXPECT_TRUE(page->Output().ends_with("<BODY BGCOLOR=white onLoad='Form_Focus()'>\r\nBase de donnée indisponible."))
      << page->Output();
}

// GoogleTest runs TEST_P tests only for a suite that is instantiated, so the tests above depend on
// this line.
CORVALO_INSTANTIATE_DATABASE_TEST(MessageListTest);

}  // namespace
}  // namespace corvalo::core
