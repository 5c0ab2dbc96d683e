// The search frame: a text field whose search goes through the pause action,
// so that the searched list shows while the visitor is on a break.
#include <string>

#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "host/script_encode.h"

namespace corvalo::core {

void Vintalk::ShowSearch() {
  // Both ids pass through a number before they become text, so they can go into the quoted
  // attributes below without encoding.
  const std::string room = std::to_string(RequestNumber("ID_ROOM"));
  const std::string index = std::to_string(RequestNumber("ID_CHAT_INDEX"));
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
  const std::string images = host::HtmlEncode(images_path_);
  const std::string background = host::HtmlEncode(Color("SEARCH_BG"));

  // The script's path to the typed text is built from the same constants that name the visible
  // form and its field further down, so renaming either keeps them in step.
  const std::string criteria = "document." + std::string(window::kSearchForm) + "." + window::kCriteriaField;
  WriteLines({"<HTML>", "<HEAD>", "<SCRIPT>", "function finder_connected(){", "   if (" + criteria + ".value==''){"});
  // The label lands inside a JavaScript string, where a browser does not decode HTML entities,
  // hence the script encoding instead of HtmlEncode.
  WriteLine("       alert('" + host::ScriptStringEncode(Label("10")) + "');");
  WriteLines({"   }", "   else{", "       document.SEARCH.TEXT.value=" + criteria + ".value;",
              "       document.SEARCH.submit();", "   }", "}", "</SCRIPT>", "</HEAD>"});
  WriteLine("<BODY bgcolor=" + background + ">");
  WriteLine("<table border=0 cellpadding=0 cellspacing=1 bgcolor=" + background + ">");
  WriteLine("<tr>");
  // This form carries the request and is closed before the visible one opens, since HTML forms
  // cannot nest. Its answer goes to the hidden frame, so the bar stays on screen.
  WriteLine("<form method='POST' NAME='SEARCH' action='" + script + "' target='" + window::kHiddenFrame + "'>");
  WriteLine("<input type=hidden NAME='QUERY' value='CHAT_USER_DISCONNECT'>");
  WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  WriteLine("<input type=hidden NAME='ID_CHATEVENT' value='6'>");
  WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  // Left without a value here: finder_connected() fills it just before it submits the form.
  WriteLine("<input type=hidden name='TEXT'>");
  WriteLine("</form>");
  Write("<td><img src='" + images + "/linevshort.gif' WIDTH=3 HEIGHT=22 border=0></td>");
  Write("<td valign=middle><font color=" + host::HtmlEncode(Color("SEARCH_FONT")) +
        " size=1 face=helv,helvetica>&nbsp;" + Label("209") + " :&nbsp;</font></td>");
  // The action is a script call, so both the Enter key and the image button pass the empty-text
  // check, and this form itself posts nothing to the server.
  WriteLine("<form method='POST' NAME=" + std::string(window::kSearchForm) +
            " action='Javascript:finder_connected();'>");
  WriteLine("<td valign=top><input type=text size=16 maxlength=50 name=" + std::string(window::kCriteriaField) +
            "></td>");
  WriteLine("<td valign=middle>&nbsp;<input type=image src='" + images + "/search.gif' WIDTH=32 HEIGHT=15 alt='" +
            host::HtmlEncode(Label("210")) + "' border=0></td>");
  for (const char* line : {"</tr>", "</form>", "</table>", "</BODY>", "</HTML>"}) WriteLine(line);
}

}  // namespace corvalo::core
