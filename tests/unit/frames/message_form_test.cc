// Guards the message form frame byte for byte: the scripts with their
// labels, the send form, the field without a length of its own, the field
// width, and the icon grid.
#include <gtest/gtest.h>

#include "automation/error.h"
#include "support/chat_page.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using testing::Lines;

// The tests render the form through ChatPage, with no database fixture beneath them. Form returns
// the page as one string, which a test compares whole or searches for a fragment, while Icons,
// Cell and Grid build the settings and the markup expected for the icon grid.
class MessageFormTest : public ::testing::Test {
 protected:
  // Each call renders on a ChatPage of its own, so no setting passes from one case to the next.
  // `setup` runs after the request is filled and before ShowRoom, which is why a language, a size
  // or icons set there show in the page. Room 3 and index -1 come back as hidden fields in the
  // expected text.
  std::string Form(const std::function<void(Vintalk&)>& setup = {}, const std::string& agent = "Mozilla/5.0") {
    testing::ChatPage p;
    p.page.request.SetServerVariable("HTTP_USER_AGENT", agent);
    p.page.request.SetForm("QUERY", "CHAT_MSG_FORM");
    p.page.request.SetForm("ID_ROOM", "3");
    p.page.request.SetForm("ID_CHAT_INDEX", "-1");
    if (setup) setup(p.chat);
    automation::Variant room(3);
    p.chat.ShowRoom(room);
    return p.Output();
  }
  // The count is captured by value because the returned function runs after this call has ended.
  // Icons(2) adds i1 with i1.gif and i2 with i2.gif, the names Cell expects.
  static std::function<void(Vintalk&)> Icons(int count) {
    return [count](Vintalk& chat) {
      for (int n = 1; n <= count; ++n) chat.ChatIcons()->Add("i" + std::to_string(n), "i" + std::to_string(n) + ".gif");
    };
  }
  // The icon's name serves as the radio's value and as the alt text, and its file is looked for
  // under the images path: Cell(2) holds value='i2' and src='/Corvalo/images/i2.gif'.
  static std::string Cell(int n) {
    const std::string name = "i" + std::to_string(n);
    return "<td width='12%' valign=top><input type=radio name='ID_ICON' value='" + name +
           "' onClick='radioReset();'>&nbsp;<img src='/Corvalo/images/" + name +
           ".gif' WIDTH=15 HEIGHT=15 border=0 alt=\"" + name + "\"></td>\r\n";
  }
  // `cells` brings the content of all rows, with the breaks between them; only the first row's
  // opening and the last row's end are added here. Seven cells of 12% and the closing one of 16%
  // make up 100%.
  static std::string Grid(const std::string& cells) {
    return Lines({"<tr>", "<td align=right valign=top width='50%'></td>", "<td  valign=top width='50%'>",
                  "<table width='100%' border=0 cellspacing=0 cellpadding=0>", "<tr>"}) +
           cells + Lines({"<td width='16%'></td>", "</tr>", "</table>"});
  }
  // No test names this member: it counts through its lifetime, which spans the whole test, since
  // GoogleTest builds a new fixture for each one.
  testing::RegistryFile no_registry_;
};

// With no icon the form's action is send(false), so the script passes over its loop on ID_ICON, a
// field this page does not have.
TEST_F(MessageFormTest, ThePageWithoutIcons) {
  // Several names here are shared with other frames: send() reads the recipient from
  // Form_Recipient in FUSERS and posts to FHIDE, and the message list's script puts the focus on
  // form_message.message. Renaming one side alone breaks the scripts even if this text is adapted.
  const std::string expected =
      Lines({"<HTML>",
             "<HEAD>",
             "<SCRIPT>",
             "var id_checked = -1;",
             "function setFocus() { ",
             "   document.form_message.message.focus();",
             "}",
             "function send(bolIcon){",
             "var icon='';",
             "   if (document.FORM_CONNECTED.CONNECTED.value=='false')",
             "   {",
             "       alert('You are disconnected : please reconnect to send a message');",
             "   }",
             "   else{",
             "       if (document.form_message.message.value=='')",
             "       {",
             "         alert('You must enter text');",
             "       }",
             "       else",
             "       {",
             "         if (bolIcon==true)",
             "         {",
             "           for (i=0;i<document.form_message.ID_ICON.length;i++)",
             "           {",
             "               if (document.form_message.ID_ICON[i].checked == true)",
             "               {",
             "                   icon=document.form_message.ID_ICON[i].value;",
             "                   document.form_message.ID_ICON[i].checked=false;",
             "               }",
             "           }",
             "         }",
             "           document.form_send.CHATICON.value=icon;",
             "           document.form_send.recipient.value=parent.FUSERS.document.Form_Recipient.ID_Recipient.value;",
             "           document.form_send.message.value=document.form_message.message.value;",
             "           document.form_message.message.value='';",
             "           document.form_send.submit();",
             "       }",
             "   }",
             "   icon='';",
             "}",
             "function radioReset() { ",
             "   for (i=0;i<document.form_message.ID_ICON.length;i++) {",
             "       if (document.form_message.ID_ICON[i].checked == true){",
             "           if (i==id_checked){",
             "               document.form_message.ID_ICON[i].checked=false;",
             "               id_checked=-1;",
             "           }",
             "           else{ ",
             "               id_checked=i;",
             "           }",
             "       }",
             "   }",
             "   document.form_message.message.focus();",
             "}",
             "</SCRIPT>",
             "</HEAD>",
             "<BODY bgcolor=#E6E6E6 onLoad='setFocus()'>",
             "<table width='100%' bgcolor=#E6E6E6 border=0 cellspacing=2 cellpadding=0 bordercolorlight='black'>",
             "<tr>",
             "<form name='FORM_CONNECTED'>",
             "<INPUT TYPE=hidden NAME='CONNECTED' VALUE='true'>",
             "</form>",
             "<form name='form_send' action='/chat' method='post' target='FHIDE'>",
             "<INPUT TYPE=hidden NAME=QUERY VALUE='CHAT_MSG_SAVE'>",
             "<INPUT TYPE=hidden NAME='ID_ROOM' VALUE='3'>",
             "<input type=hidden NAME='FRAME_SRC' value='FBOTTOM'>",
             "<input type=hidden name='message'>",
             "<input type=hidden name='CHATICON'>",
             "<input type=hidden name='recipient' value='-1'>",
             "<INPUT TYPE=hidden NAME='ID_CHAT_INDEX' VALUE='-1'>",
             "</form>",
             "<form name='form_message' action='Javascript:send(false);' method='post'>",
             "<td align=right valign=center width='50%'><font size=1 face=helv,helvetica color=black>Message: "
             "</font></td>",
             "<td width='50%'><input type=text SIZE=40 name='message' value=''>&nbsp;<input type=image "
             "src='/Corvalo/images/sendto.gif' alt='Write to' border=0></td>",
             "</tr>",
             "<input type=hidden name=recipient value='-1'>",
             "</form>",
             "</td>",
             "</tr>",
             "</table>",
             "</BODY>",
             "</HTML>"});
  EXPECT_EQ(Form(), expected);
}

// The field cuts nothing whatever MaxMsgSize (a browser counts UTF-16 units
// and would cut silently); the save action refuses a message too long.
TEST_F(MessageFormTest, FieldWidthAndNoLengthOfItsOwn) {
  // The width follows the browser's name, not max_msg_size: the agent with MSIE in capitals gets
  // 52, while "msie" in small letters gets 40 like the others. Each fragment runs from SIZE
  // straight to the name, so a length attribute written between the two makes the search fail.
  struct Case {
    int16_t max_msg_size;
    const char* agent;
    const char* field;
  } cases[] = {
      {100, "Mozilla/5.0", "<input type=text SIZE=40 name='message'"},
      {0, "Mozilla/4.0 (compatible; MSIE 6.0)", "<input type=text SIZE=52 name='message'"},
      {300, "msie", "<input type=text SIZE=40 name='message'"},
  };
  for (const Case& c : cases) {
    // The three sizes differ, so the size alone tells which case failed.
    SCOPED_TRACE(c.max_msg_size);
    EXPECT_NE(Form([&](Vintalk& chat) { chat.SetMaxMsgSize(c.max_msg_size); }, c.agent).find(c.field),
              std::string::npos);
  }
}

// The labels stand between single quotes in alert('...') and alt='...', where a bare apostrophe
// would end the string early. Searching up to the closing quote and what follows it shows that
// each label arrives whole.
TEST_F(MessageFormTest, FrenchLabelsAreScriptSafe) {
  const std::string page = Form([](Vintalk& chat) { chat.SetLanguage("FR"); });
  EXPECT_NE(page.find("alert('Vous êtes déconnecté, reconnectez-vous pour envoyer un message');"), std::string::npos);
  EXPECT_NE(page.find("alert('Vous devez entrer du texte');"), std::string::npos);
  EXPECT_NE(page.find("alt='Adresser à' border=0>"), std::string::npos);
}

// A row takes seven icons. Seven fill one row and open no second; nine leave two for the second
// row, padded with five empty cells; one is padded with six.
TEST_F(MessageFormTest, TheIconGrid) {
  std::string seven;
  for (int n = 1; n <= 7; ++n) seven += Cell(n);
  const std::string empty_cell = "<td width='12%'></td>\r\n";
  // For the single icon: a browser gives form_message.ID_ICON as the element itself when only one
  // field has that name, and as a list when there are several. The scripts loop up to
  // ID_ICON.length, so the extra hidden field makes the list they need.
  struct Case {
    int icons;
    std::string grid;
  } cases[] = {
      {7, Grid(seven)},
      {9, Grid(seven + Lines({"</tr>", "<tr>"}) + Cell(8) + Cell(9) + empty_cell + empty_cell + empty_cell +
               empty_cell + empty_cell)},
      // One icon: a hidden field of the same name lets the scripts reach the button.
      {1, Grid(Cell(1) + empty_cell + empty_cell + empty_cell + empty_cell + empty_cell + empty_cell) +
              "<input type=hidden name='ID_ICON' value=''>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icons);
    const std::string page = Form(Icons(c.icons));
    // With icons the action passes true, which makes send() look for the checked button and copy
    // its value to CHATICON.
    EXPECT_NE(page.find("<form name='form_message' action='Javascript:send(true);' method='post'>"), std::string::npos);
    const std::string start = "</td>\r\n</tr>\r\n";
    // The search for the row's end begins at the send button's image, which lies in the row just
    // above the grid; adding the marker's length puts `from` on the grid's first character.
    const size_t from = page.find(start, page.find("sendto.gif")) + start.size();
    // All the text up to the hidden recipient field is compared, so a stray cell fails the test,
    // and so does a hidden ID_ICON field where there are several icons.
    EXPECT_EQ(page.substr(from, page.find("<input type=hidden name=recipient value='-1'>") - from), c.grid);
  }
}

TEST_F(MessageFormTest, BadNumbers) {
  // The page is built here and not through Form, because Form returns only the finished text and
  // the output must still be readable after the throw.
  testing::ChatPage p;
  // The value starts with a valid digit: a reader that stopped at the first other character would
  // take it for 1 and raise nothing.
  p.page.request.SetForm("ID_CHAT_INDEX", "1;alert(1)");
  EXPECT_THROW(p.chat.ShowForm(), automation::AutomationError);
  EXPECT_EQ(p.Output(), "") << "nothing is written before the numbers are read";
}

}  // namespace
}  // namespace corvalo::core
