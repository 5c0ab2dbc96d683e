// The header toolbar: Pause, Reconnect and Quit. Exactly one of Pause and
// Reconnect is active, after the visitor's pause state when the frame is
// rendered; the message list reloads the toolbar after a pause or a come-back.
#include <string>

#include "core/page_text.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"

namespace corvalo::core {
namespace {

// The hidden forms the buttons post into FHIDE (pause, come-back) or the
// window (quit).
std::string ToolbarForms(const std::string& script, const std::string& room, const std::string& user,
                         const std::string& index) {
  // The arguments go into single-quoted attributes as they are, so the caller must pass them ready
  // for HTML: ShowHeader encodes the script name, and the other three are decimal numbers.
  std::string out;
  AppendLine(out,
             "<form name='form_connect' action='" + script + "' method='post' target='" + window::kHiddenFrame + "'>");
  AppendLine(out, "<input type=hidden NAME='QUERY' value='CHAT_USER_CONNECT'>");
  AppendLine(out, "<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  AppendLine(out, "<input type=hidden NAME='ID_USER' value='" + user + "'>");
  AppendLine(out, "<input type=hidden NAME='ID_CHATEVENT' value='7'>");
  AppendLine(out, "<input type=hidden NAME='FRAME_SRC' value='FHEADER'>");
  AppendLine(out, "<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  AppendLine(out, "</form>");

  // Despite its name this is the form the Pause button posts, through StandBy; the Quit button
  // posts form_close.
  AppendLine(out,
             "<form name='form_quit' action='" + script + "' method='post' target='" + window::kHiddenFrame + "'>");
  AppendLine(out, "<input type=hidden NAME='QUERY' value='CHAT_USER_DISCONNECT'>");
  AppendLine(out, "<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  // Left without a value here: StandBy writes the id it is called with into this field before it
  // submits the form.
  AppendLine(out, "<input type=hidden NAME='ID_USER'>");
  AppendLine(out, "<input type=hidden NAME='ID_CHATEVENT' value='6'>");
  AppendLine(out, "<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  AppendLine(out, "</form>");

  // No target, unlike the two forms above, so the answer is not sent to the hidden frame.
  AppendLine(out, "<form name='form_close' action='" + script + "' method='post'>");
  AppendLine(out, "<input type=hidden NAME='QUERY' value='CHAT_QUIT'>");
  AppendLine(out, "<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  AppendLine(out, "<input type=hidden NAME='ID_USER' value='" + user + "'>");
  AppendLine(out, "<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  AppendLine(out, "<input type=hidden NAME='FRAME_SRC' value='FHEADER'>");
  AppendLine(out, "</form>");
  return out;
}

// One button: an active one links to its script, a disabled one is greyed.
struct Button {
  // Placed inside a single-quoted href without encoding, so it must hold no single quote. Whether
  // it is empty also decides the font and the closing tags.
  std::string link;  // "" for a disabled button
  std::string image;
  // Begins with the quote that closes the src attribute. With "pause_a.gif" and a gap of "' " the
  // tag reads src='.../pause_a.gif' WIDTH=16; without the gap WIDTH would run into the file name.
  std::string image_gap;  // between the image and WIDTH (the disabled pause has two blanks)
  std::string alt;
  std::string caption;
};

// Builds one complete table cell, from the opening tag passed in `cell` to its </td>. The texts
// and the image path are inserted as given, so the caller encodes them first.
std::string ButtonCell(const Button& button, const std::string& cell, const std::string& disabled_font,
                       const std::string& images) {
  std::string out;
  AppendLine(out, cell);
  if (button.link.empty()) {
    AppendLine(out, disabled_font);
  } else {
    AppendLine(out, "<font size=1 face=helv,helvetica>");
    AppendLine(out, "<a href='" + button.link + "'>");
  }
  out += "<img src='" + images + "/" + button.image + button.image_gap + "WIDTH=16 HEIGHT=16 alt='" + button.alt +
         "' border=0>";
  // The same test as above picks the closing tags, so the </a> appears only when an <a> was
  // opened.
  AppendLine(out, "<br>" + button.caption + (button.link.empty() ? "</font></td>" : "</a></font></td>"));
  return out;
}

}  // namespace

// Writes the whole toolbar page in order: head with styles and script, the hidden forms, then one
// table row holding the three button cells. The script functions find the forms by name, so a form
// renamed in ToolbarForms must be renamed in the script too.
void Vintalk::ShowHeader() {
  const int32_t room_number = RequestNumber("ID_ROOM");
  const std::string room = std::to_string(room_number);
  const std::string index = std::to_string(RequestNumber("ID_CHAT_INDEX"));
  std::unique_ptr<db::Connection> connection = openConnection();
  // Nothing has been written yet at this point, so without a connection this method adds nothing
  // to the page.
  if (!connection) return;
  const int32_t id_user = getID_USER(*connection);
  const std::string user = std::to_string(id_user);
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
  const std::string images = host::HtmlEncode(images_path_);
  const std::string toolbar_bg = host::HtmlEncode(Color("TOOLBAR_BG"));
  const bool taking_part = isUserNotPaused(*connection, id_user, room_number);

  std::string head;
  AppendLines(head, {"<HTML>", "<HEAD>", "<STYLE>"});
  AppendLine(head, "<!-- A:link {color : " + Color("TOOLBAR_LINK_ENABLE") + "; text-decoration : none} -->");
  AppendLine(head, "<!-- A:hover {color : " + Color("TOOLBAR_LINK_HOVER") + "; text-decoration : underline} -->");
  AppendLine(head, "<!-- A:active {color : " + Color("TOOLBAR_LINK_ACTIVE") + "; text-decoration : underline} -->");
  // Starts the script's own pause flag from the state just read. It holds the strings 'true' and
  // 'false', not booleans, and the functions below compare it as text.
  AppendLines(head,
              {"</STYLE>", "<SCRIPT language='JavaScript'>", taking_part ? "varpause='false';" : "varpause='true';"});
  // StandBy posts only while the flag is 'false' and then sets it to 'true', so a second click on
  // Pause before the toolbar is reloaded posts nothing. Refresh does the reverse for Reconnect.
  // Quit posts whatever the flag says.
  AppendLines(head, {"function StandBy(id){", "   if (varpause=='false'){", "     document.form_quit.ID_USER.value=id;",
                     "     document.form_quit.submit();", "   }", "   varpause = 'true';", "}", "function Refresh(){",
                     "   if (varpause=='true'){", "     document.form_connect.submit();}", "   varpause='false';", "}",
                     "function Quit(){", "   document.form_close.submit();}"});
  AppendLines(head, {"</SCRIPT>", "</HEAD>"});
  AppendLine(head, "<BODY bgcolor=" + toolbar_bg + " link=" + host::HtmlEncode(Color("LINK_COLOR")) +
                       "  vlink=" + host::HtmlEncode(Color("VLINK_COLOR")) + " >");
  // The row opened here is still open when the forms are written; the rule line and the closing
  // tag of this table follow in `bar`, which then opens the table for the buttons.
  AppendLine(head, "<table bgcolor=" + toolbar_bg + " border=0 cellpadding=0 cellspacing=1 width='100%'><tr>");
  Write(head);
  Write(ToolbarForms(script, room, user, index));

  std::string bar;
  AppendLines(bar, {"<tr>", "<td>"});
  AppendLine(bar, "<img src='" + images + "/lineh.gif' WIDTH='100%' HEIGHT=3 border=0></td></tr></table>");
  AppendLine(bar, "<table bgcolor=" + toolbar_bg + " border=0 cellpadding=0 cellspacing=1 >");
  AppendLine(bar, "<tr><td align=center WIDTH=3>");
  AppendLine(bar, "<img src='" + images + "/linevout.gif' WIDTH=3 HEIGHT=30 border=0></td>");
  Write(bar);

  // Shared by the three buttons, so their cells have the same width and background.
  const std::string cell = "<td align=center width=80 bgcolor=" + toolbar_bg + ">";
  const std::string disabled_font =
      "<font color=" + host::HtmlEncode(Color("TOOLBAR_LINK_DISABLE")) + " size=1 face=helv,helvetica>";
  const std::string pause_alt = host::HtmlEncode(Label("203"));
  const std::string reconnect_alt = host::HtmlEncode(Label("204"));
  const std::string pause_caption = host::HtmlEncode(Label("200"));
  const std::string reconnect_caption = host::HtmlEncode(Label("201"));
  // The state is read again for the buttons, as it may have moved meanwhile.
  // Exactly one of Pause and Reconnect is active.
  const bool pause_active = isUserNotPaused(*connection, id_user, room_number);
  // For user 12 taking part, the link is "javascript:StandBy(12);" with pause_a.gif, while
  // Reconnect below gets an empty link and reconnect_d.gif. When the user is paused the two swap
  // roles.
  const Button pause{pause_active ? "javascript:StandBy(" + user + ");" : "",
                     pause_active ? "pause_a.gif" : "pause_d.gif", pause_active ? "' " : "'  ", pause_alt,
                     pause_caption};
  const Button reconnect{pause_active ? "" : "javascript:Refresh();",
                         pause_active ? "reconnect_d.gif" : "reconnect_a.gif", "' ", reconnect_alt, reconnect_caption};
  // The link never depends on the pause state, so Quit can be clicked in both.
  const Button quit{"javascript:Quit();", "quit.gif", "' ", host::HtmlEncode(Label("205")),
                    host::HtmlEncode(Label("202"))};
  Write(ButtonCell(pause, cell, disabled_font, images));
  Write(ButtonCell(reconnect, cell, disabled_font, images));
  // Built once and written twice, after Reconnect and after Quit.
  std::string separator;
  AppendLine(separator, "<td align=center WIDTH=3 bgcolor=" + toolbar_bg + ">");
  AppendLine(separator, "<img src='" + images + "/linevin.gif' WIDTH=3 HEIGHT=30 border=0></td>");
  Write(separator);
  Write(ButtonCell(quit, cell, disabled_font, images));
  Write(separator);

  // Closes the button row and table, then draws a second full-width rule below, matching the one
  // above the buttons.
  std::string end;
  AppendLines(end, {"</tr>", "</table>"});
  AppendLine(end, "<table bgcolor=" + toolbar_bg + " border=0 cellpadding=0 cellspacing=1 width='100%'><tr>");
  AppendLine(end, "<td><img src='" + images + "/lineh.gif' WIDTH='100%' HEIGHT=3 border=0></td>");
  AppendLines(end, {"</tr>", "</table>"});
  Write(end);
  // The second reading of the pause state was the last use of the connection here; only fixed
  // closing tags remain to be written.
  connection->Close();
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
