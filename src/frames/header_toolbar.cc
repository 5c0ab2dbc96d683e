// The header toolbar: Pause, Reconnect and Quit. Exactly one of Pause and
// Reconnect is active, after the visitor's pause state when the frame is
// rendered; the message list reloads the toolbar after a pause or a come-back.
#include <string>

#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"

namespace corvalo::core {

// Renders the toolbar as tables around three forms, which the links submit through small script
// functions. form_connect and form_quit post into the hidden frame, form_close into the toolbar's
// own. The visitor's id and pause state are read over one connection, which has to stay open until
// the buttons are chosen. The pause state goes out in two shapes: as the script flag varpause and
// as the choice of which button is a link.
void Vintalk::ShowHeader() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  const std::string room = std::to_string(room_number);
  const std::string index = std::to_string(RequestNumber("ID_CHAT_INDEX"));
  std::unique_ptr<db::Connection> connection = openConnection();
  // No markup has been written by this method yet, so a failed connection leaves no half-built
  // toolbar behind.
  if (!connection) return;
  const int32_t id_user = getID_USER(*connection);
  const std::string user = std::to_string(id_user);
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
  const std::string images = host::HtmlEncode(images_path_);
  const std::string toolbar_bg = host::HtmlEncode(Color("TOOLBAR_BG"));
  const bool taking_part = isUserNotPaused(*connection, id_user, room_number);

  WriteLine("<HTML>");
  WriteLine("<HEAD>");
  WriteLine("<STYLE>");
  // CSS skips the comment marks around a rule, so the link colours still apply.
  WriteLine("<!-- A:link {color : " + Color("TOOLBAR_LINK_ENABLE") + "; text-decoration : none} -->");
  WriteLine("<!-- A:hover {color : " + Color("TOOLBAR_LINK_HOVER") + "; text-decoration : underline} -->");
  WriteLine("<!-- A:active {color : " + Color("TOOLBAR_LINK_ACTIVE") + "; text-decoration : underline} -->");
  WriteLine("</STYLE>");
  WriteLine("<SCRIPT language='JavaScript'>");
  WriteLine(taking_part ? "varpause='false';" : "varpause='true';");
  // varpause holds the words 'true' and 'false' as strings, so it must be compared and not merely
  // tested: the string 'false' counts as true in JavaScript. StandBy sets it after submitting, so
  // a double click on Pause posts form_quit once.
  for (const char* line :
       {"function StandBy(id){", "   if (varpause=='false'){", "     document.form_quit.ID_USER.value=id;",
        "     document.form_quit.submit();", "   }", "   varpause = 'true';", "}", "function Refresh(){",
        "   if (varpause=='true'){", "     document.form_connect.submit();}", "   varpause='false';", "}",
        "function Quit(){", "   document.form_close.submit();}"}) {
    WriteLine(line);
  }
  WriteLine("</SCRIPT>");
  WriteLine("</HEAD>");
  WriteLine("<BODY bgcolor=" + toolbar_bg + " link=" + host::HtmlEncode(Color("LINK_COLOR")) +
            "  vlink=" + host::HtmlEncode(Color("VLINK_COLOR")) + " >");
  WriteLine("<table bgcolor=" + toolbar_bg + " border=0 cellpadding=0 cellspacing=1 width='100%'><tr>");

  // Submitted by Refresh(). The target is the hidden frame, so the toolbar stays on screen while
  // the request runs.
  WriteLine("<form name='form_connect' action='" + script + "' method='post' target='" + window::kHiddenFrame + "'>");
  WriteLine("<input type=hidden NAME='QUERY' value='CHAT_USER_CONNECT'>");
  WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  WriteLine("<input type=hidden NAME='ID_USER' value='" + user + "'>");
  WriteLine("<input type=hidden NAME='ID_CHATEVENT' value='7'>");
  // When ShowList receives this value as its FRAME_SRC, in any letter case, it submits
  // REDIRECT_HEADER, which loads the toolbar again with the pause state of that moment.
  WriteLine("<input type=hidden NAME='FRAME_SRC' value='FHEADER'>");
  WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  WriteLine("</form>");

  WriteLine("<form name='form_quit' action='" + script + "' method='post' target='" + window::kHiddenFrame + "'>");
  WriteLine("<input type=hidden NAME='QUERY' value='CHAT_USER_DISCONNECT'>");
  WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  // Left without a value here: StandBy(id) fills it from the number in the Pause link just before
  // it submits the form.
  WriteLine("<input type=hidden NAME='ID_USER'>");
  WriteLine("<input type=hidden NAME='ID_CHATEVENT' value='6'>");
  WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  WriteLine("</form>");

  // Has no target, unlike the two forms above, so the answer to CHAT_QUIT replaces the toolbar in
  // its own frame.
  WriteLine("<form name='form_close' action='" + script + "' method='post'>");
  WriteLine("<input type=hidden NAME='QUERY' value='CHAT_QUIT'>");
  WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  WriteLine("<input type=hidden NAME='ID_USER' value='" + user + "'>");
  WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  WriteLine("<input type=hidden NAME='FRAME_SRC' value='FHEADER'>");
  WriteLine("</form>");

  WriteLine("<tr>");
  WriteLine("<td>");
  WriteLine("<img src='" + images + "/lineh.gif' WIDTH='100%' HEIGHT=3 border=0></td></tr></table>");
  WriteLine("<table bgcolor=" + toolbar_bg + " border=0 cellpadding=0 cellspacing=1 >");
  WriteLine("<tr><td align=center WIDTH=3>");
  WriteLine("<img src='" + images + "/linevout.gif' WIDTH=3 HEIGHT=30 border=0></td>");

  // Opening fragments shared by both branches below. They leave the cell and the font open, so
  // whoever writes them must also write the closing tags, as the caption lines do.
  const std::string cell = "<td align=center width=80 bgcolor=" + toolbar_bg + ">";
  const std::string disabled_font =
      "<font color=" + host::HtmlEncode(Color("TOOLBAR_LINK_DISABLE")) + " size=1 face=helv,helvetica>";
  const std::string pause_alt = host::HtmlEncode(Label("203"));
  const std::string reconnect_alt = host::HtmlEncode(Label("204"));
  const std::string pause_caption = host::HtmlEncode(Label("200"));
  const std::string reconnect_caption = host::HtmlEncode(Label("201"));
  // The state is read again for the buttons, as it may have moved meanwhile.
  if (isUserNotPaused(*connection, id_user, room_number)) {
    // Pause is a link and Reconnect a plain picture in the disabled colour. The user id comes from
    // an int32_t, so it can stand in the script call without quotes.
    WriteLine(cell);
    WriteLine("<font size=1 face=helv,helvetica>");
    WriteLine("<a href='javascript:StandBy(" + user + ");'>");
    Write("<img src='" + images + "/pause_a.gif' WIDTH=16 HEIGHT=16 alt='" + pause_alt + "' border=0>");
    WriteLine("<br>" + pause_caption + "</a></font></td>");
    WriteLine(cell);
    WriteLine(disabled_font);
    Write("<img src='" + images + "/reconnect_d.gif' WIDTH=16 HEIGHT=16 alt='" + reconnect_alt + "' border=0>");
    WriteLine("<br>" + reconnect_caption + "</font></td>");
  } else {
    // The mirror case. The order of the cells stays the same, so the buttons do not change places
    // when the state does.
    WriteLine(cell);
    WriteLine(disabled_font);
    Write("<img src='" + images + "/pause_d.gif'  WIDTH=16 HEIGHT=16 alt='" + pause_alt + "' border=0>");
    WriteLine("<br>" + pause_caption + "</font></td>");
    WriteLine(cell);
    WriteLine("<font size=1 face=helv,helvetica>");
    WriteLine("<a href='javascript:Refresh();'>");
    Write("<img src='" + images + "/reconnect_a.gif' WIDTH=16 HEIGHT=16 alt='" + reconnect_alt + "' border=0>");
    WriteLine("<br>" + reconnect_caption + "</a></font></td>");
  }
  const std::string separator_start = "<td align=center WIDTH=3 bgcolor=" + toolbar_bg + ">";
  const std::string separator_image = "<img src='" + images + "/linevin.gif' WIDTH=3 HEIGHT=30 border=0></td>";
  WriteLine(separator_start);
  WriteLine(separator_image);
  WriteLine(cell);
  WriteLine("<font size=1 face=helv,helvetica>");
  // Quit() does not look at varpause, so leaving works whether or not the visitor is paused.
  WriteLine("<a href='javascript:Quit();'>");
  Write("<img src='" + images + "/quit.gif' WIDTH=16 HEIGHT=16 alt='" + host::HtmlEncode(Label("205")) + "' border=0>");
  WriteLine("<br>" + host::HtmlEncode(Label("202")) + "</a></font></td>");
  WriteLine(separator_start);
  WriteLine(separator_image);
  WriteLine("</tr>");
  WriteLine("</table>");
  WriteLine("<table bgcolor=" + toolbar_bg + " border=0 cellpadding=0 cellspacing=1 width='100%'><tr>");
  WriteLine("<td><img src='" + images + "/lineh.gif' WIDTH='100%' HEIGHT=3 border=0></td>");
  WriteLine("</tr>");
  WriteLine("</table>");
  // Comes after the second isUserNotPaused call, the last use of the connection in this method.
  connection->Close();
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
