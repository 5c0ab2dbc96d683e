// The message form frame: the field a visitor types into, the send button,
// one radio button per chat icon, and the hidden form that carries the
// message, the icon and the recipient chosen in the user list to the save
// action in FHIDE. It also holds the flag that pause and leave clear.
#include <string>

#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "host/script_encode.h"

namespace corvalo::core {

void Vintalk::ShowForm() {
  const std::string room = std::to_string(RequestNumber("ID_ROOM"));
  const std::string index = std::to_string(RequestNumber("ID_CHAT_INDEX"));
  const std::string background = host::HtmlEncode(Color("FORM_BG"));
  const std::string images = host::HtmlEncode(images_path_);
  const int32_t icon_count = IconsShown().Count();

  for (const char* line : {"<HTML>", "<HEAD>", "<SCRIPT>", "var id_checked = -1;", "function setFocus() { ",
                           "   document.form_message.message.focus();", "}", "function send(bolIcon){", "var icon='';",
                           "   if (document.FORM_CONNECTED.CONNECTED.value=='false')", "   {"}) {
    WriteLine(line);
  }
  WriteLine("       alert('" + host::ScriptStringEncode(Label("11")) + "');");
  for (const char* line : {"   }", "   else{", "       if (document.form_message.message.value=='')", "       {"}) {
    WriteLine(line);
  }
  WriteLine("         alert('" + host::ScriptStringEncode(Label("10")) + "');");
  WriteLines({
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
      "           document.form_send.recipient.value=" +
          window::InFrame(window::kUsersFrame, window::kRecipientForm, window::kRecipientField) + ".value;",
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
  });
  WriteLine("<BODY bgcolor=" + background + " onLoad='setFocus()'>");
  WriteLine("<table width='100%' bgcolor=" + background +
            " border=0 cellspacing=2 cellpadding=0 bordercolorlight='black'>");
  WriteLine("<tr>");
  WriteLine("<form name='" + std::string(window::kConnectedForm) + "'>");
  WriteLine("<INPUT TYPE=hidden NAME='" + std::string(window::kConnectedField) + "' VALUE='true'>");
  WriteLine("</form>");
  WriteLine("<form name='form_send' action='" + host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME")) +
            "' method='post' target='" + window::kHiddenFrame + "'>");
  WriteLine("<INPUT TYPE=hidden NAME=QUERY VALUE='CHAT_MSG_SAVE'>");
  WriteLine("<INPUT TYPE=hidden NAME='ID_ROOM' VALUE='" + room + "'>");
  WriteLine("<input type=hidden NAME='FRAME_SRC' value='FBOTTOM'>");
  WriteLine("<input type=hidden name='message'>");
  WriteLine("<input type=hidden name='CHATICON'>");
  WriteLine("<input type=hidden name='recipient' value='-1'>");
  WriteLine("<INPUT TYPE=hidden NAME='ID_CHAT_INDEX' VALUE='" + index + "'>");
  WriteLine("</form>");
  WriteLine("<form name='" + std::string(window::kMessageForm) + "' action='Javascript:send(" +
            (icon_count >= 1 ? "true" : "false") + ");' method='post'>");
  Write("<td align=right valign=center width='50%'>");
  Write("<font size=1 face=helv,helvetica color=" + host::HtmlEncode(Color("FORM_FONT")) + ">");
  Write(Label("500") + ": ");
  WriteLine("</font></td>");
  Write("<td width='50%'>");
  const bool msie = Request().ServerVariable("HTTP_USER_AGENT").find("MSIE") != std::string::npos;
  // No maxlength: a browser would cut a longer message silently, and counts
  // UTF-16 units where the chat counts characters; the save action refuses
  // a message past MaxMsgSize characters and gives it back.
  Write(std::string(msie ? "<input type=text SIZE=52" : "<input type=text SIZE=40") + " name='" +
        window::kMessageField + "' value=''>");
  Write("&nbsp;<input type=image src='" + images + "/sendto.gif' alt='" + host::HtmlEncode(Label("502")) +
        "' border=0>");
  WriteLine("</td>");
  WriteLine("</tr>");

  if (icon_count >= 1) {
    for (const char* line : {"<tr>", "<td align=right valign=top width='50%'></td>", "<td  valign=top width='50%'>",
                             "<table width='100%' border=0 cellspacing=0 cellpadding=0>", "<tr>"}) {
      WriteLine(line);
    }
    int in_row = 0;
    for (const std::shared_ptr<Icon>& icon : IconsShown().icons()) {
      if (in_row == 7) {
        WriteLine("</tr>");
        WriteLine("<tr>");
        in_row = 0;
      }
      const std::string name = host::HtmlEncode(icon->Name());
      Write("<td width='12%' valign=top>");
      Write("<input type=radio name='ID_ICON' value='" + name + "' onClick='radioReset();'>&nbsp;");
      Write("<img src='" + images + "/" + host::HtmlEncode(icon->Image()) + "' WIDTH=15 HEIGHT=15 border=0 alt=\"" +
            name + "\">");
      WriteLine("</td>");
      ++in_row;
    }
    for (; in_row < 7; ++in_row) {
      Write("<td width='12%'>");
      WriteLine("</td>");
    }
    Write("<td width='16%'>");
    WriteLine("</td>");
    WriteLine("</tr>");
    WriteLine("</table>");
  }
  // A single radio button has no length, so the scripts' loops would skip
  // it: a second, hidden field of the same name makes ID_ICON a list.
  if (icon_count == 1) WriteLine("<input type=hidden name='ID_ICON' value=''>");
  for (const char* line : {"<input type=hidden name=recipient value='-1'>", "</form>", "</td>", "</tr>", "</table>",
                           "</BODY>", "</HTML>"}) {
    WriteLine(line);
  }
}

}  // namespace corvalo::core
