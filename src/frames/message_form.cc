// The message form frame: the field a visitor types into, the send button,
// one radio button per chat icon, and the hidden form that carries the
// message, the icon and the recipient chosen in the user list to the save
// action in FHIDE. It also holds the flag that pause and leave clear.
#include <string>

#include "core/page_text.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "host/script_encode.h"

namespace corvalo::core {
namespace {

// The page's head: the script that sends the typed message through the
// hidden form (refused while the visitor is not connected, or with nothing
// typed) and the icons' radio buttons that a second click clears.
std::string FormScript(const std::string& not_connected, const std::string& empty_message) {
  std::string out;
  for (const char* line : {"<HTML>", "<HEAD>", "<SCRIPT>", "var id_checked = -1;", "function setFocus() { ",
                           "   document.form_message.message.focus();", "}", "function send(bolIcon){", "var icon='';",
                           "   if (document.FORM_CONNECTED.CONNECTED.value=='false')", "   {"}) {
    AppendLine(out, line);
  }
  AppendLine(out, "       alert('" + host::ScriptStringEncode(not_connected) + "');");
  for (const char* line : {"   }", "   else{", "       if (document.form_message.message.value=='')", "       {"}) {
    AppendLine(out, line);
  }
  AppendLine(out, "         alert('" + host::ScriptStringEncode(empty_message) + "');");
  AppendLines(out,
              {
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
  return out;
}

// The icons' radio buttons, seven a row.
std::string IconRadios(const Icons& icons, const std::string& images) {
  std::string out;
  AppendLines(out, {"<tr>", "<td align=right valign=top width='50%'></td>", "<td  valign=top width='50%'>",
                    "<table width='100%' border=0 cellspacing=0 cellpadding=0>", "<tr>"});
  int in_row = 0;
  for (const std::shared_ptr<Icon>& icon : icons.icons()) {
    if (in_row == 7) {
      AppendLines(out, {"</tr>", "<tr>"});
      in_row = 0;
    }
    const std::string name = host::HtmlEncode(icon->Name());
    out += "<td width='12%' valign=top>";
    out += "<input type=radio name='ID_ICON' value='" + name + "' onClick='radioReset();'>&nbsp;";
    out += "<img src='" + images + "/" + host::HtmlEncode(icon->Image()) + "' WIDTH=15 HEIGHT=15 border=0 alt=\"" +
           name + "\">";
    AppendLine(out, "</td>");
    ++in_row;
  }
  for (; in_row < 7; ++in_row) {
    out += "<td width='12%'>";
    AppendLine(out, "</td>");
  }
  out += "<td width='16%'>";
  AppendLines(out, {"</td>", "</tr>", "</table>"});
  return out;
}

}  // namespace

void Vintalk::ShowForm() {
  const std::string room = std::to_string(RequestNumber("ID_ROOM"));
  const std::string index = std::to_string(RequestNumber("ID_CHAT_INDEX"));
  const std::string background = host::HtmlEncode(Color("FORM_BG"));
  const std::string images = host::HtmlEncode(images_path_);
  const int32_t icon_count = IconsShown().Count();

  Write(FormScript(Label("11"), Label("10")));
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

  if (icon_count >= 1) Write(IconRadios(IconsShown(), images));
  // A single radio button has no length, so the scripts' loops would skip
  // it: a second, hidden field of the same name makes ID_ICON a list.
  if (icon_count == 1) WriteLine("<input type=hidden name='ID_ICON' value=''>");
  for (const char* line : {"<input type=hidden name=recipient value='-1'>", "</form>", "</td>", "</tr>", "</table>",
                           "</BODY>", "</HTML>"}) {
    WriteLine(line);
  }
}

}  // namespace corvalo::core
