// The user list frame: how many users take part in the room, and a list box
// of the others present, where the visitor chooses the recipient of a
// private message. The choice survives the reloads the synchronisation frame
// makes, carried in the form FormRefresh.
#include <optional>
#include <string>
#include <vector>

#include "automation/ascii.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "store/chat/held_room_states.h"
#include "store/chat/presence.h"

namespace corvalo::core {
namespace {

// The chosen user number; none when the text is empty or not a number.
std::optional<int32_t> ChosenUser(std::string_view text) {
  return automation::ParseWholeNumber<int32_t>(automation::TrimBlanks(text, " "));
}

}  // namespace

void Vintalk::ShowUser() {
  const int32_t room = RequestNumber("ID_ROOM");
  const std::string selected_value = Request().Value("ID_USER_SELECTED");
  const std::optional<int32_t> selected = ChosenUser(selected_value);
  const std::string room_text = std::to_string(room);
  const std::string font_color = host::HtmlEncode(Color("USERLIST_FONT"));
  const std::string background = host::HtmlEncode(Color("FORM_BG"));
  const std::string pick = "document.Form_User.USERS.options[document.Form_User.USERS.selectedIndex].value;";

  for (const char* line : {"<HTML>", "<HEAD>", "<SCRIPT>", "function Select_change(){"}) WriteLine(line);
  WriteLine("   document.Form_Recipient.ID_Recipient.value=" + pick);
  WriteLine("   document.FormRefresh.ID_USER_SELECTED.value=" + pick);
  WriteLine("}");
  WriteLine("</SCRIPT>");
  if (Request().ServerVariable("HTTP_USER_AGENT").find("MSIE") != std::string::npos) {
    for (const char* line : {"<STYLE>", "<!--", ".Cell {height:100%}", "-->", "</STYLE>"}) WriteLine(line);
  }
  WriteLine("<form name='" + std::string(window::kRefreshForm) + "' method='POST' action='" +
            host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME")) + "'>");
  Write("<INPUT TYPE=hidden NAME=QUERY VALUE='CHAT_USER_LIST'>");
  Write("<INPUT TYPE=hidden NAME='ID_ROOM' VALUE='" + room_text + "'>");
  Write("<INPUT TYPE=hidden NAME='ID_USER_SELECTED' VALUE='" + host::HtmlEncode(selected_value) + "'>");
  WriteLine("</form>");
  WriteLine("</HEAD>");
  WriteLine("<BODY bgcolor=" + background + ">");

  // The room's presence as the heartbeat holds it: a connection is opened
  // only when it is not held.
  std::unique_ptr<db::Connection> connection;
  const auto open = OpenerInto(connection);
  if (database_unavailable_) {
    open();
    return;
  }
  const std::optional<std::vector<store::PresentUser>> read = store::ListPresentUsersHeld(open, connect_string_, room);
  if (connection) connection->Close();
  if (!read) return;
  const std::vector<store::PresentUser>& present = *read;
  // Only a visitor present in the room sees who else is.
  bool visitor_present = false;
  for (const store::PresentUser& user : present) visitor_present = visitor_present || user.user_name == user_name_;
  int32_t count = 0;
  for (const store::PresentUser& user : present) count += user.on_break || !visitor_present ? 0 : 1;

  WriteLine("<table class='Cell' width='200' bgcolor=" + background +
            " border=0 cellspacing=2 cellpadding=0 bordercolorlight='black'>");
  WriteLine("<tr>");
  WriteLine("<form method=post name='" + std::string(window::kRecipientForm) + "' action='javascript:void(0);'>");
  Write("<td >");
  const bool one = count == 1;
  WriteLine("<font size=3 face=helv,helvetica>");
  if (one) {
    WriteLine("<input type=text STYLE='width=100%' size=16 STYLE='color=" + font_color +
              "' maxlength=100 name=Recipient READONLY=true value='1 " + Label("506") + " " + Label("504") + "'>");
  } else {
    WriteLine("<input type=text size=16 STYLE='width=100%' STYLE='color=" + font_color +
              "' maxlength=100 name=Recipient READONLY=true value='" + std::to_string(count) + " " + Label("507") +
              " " + Label("505") + "'>");
  }
  WriteLine("</font>");
  WriteLine("<input type=hidden name=" + std::string(window::kRecipientField) + " value='-1'>");
  for (const char* line : {"</td>", "</tr>", "</form>", "<tr class='Cell'>"}) {
    WriteLine(line);
  }
  Write("<td>");
  WriteLine("<form method=post name='Form_User' action='javascript:void(0);'>");
  WriteLine("<SELECT name=USERS size=" + std::to_string(user_list_size_) +
            " STYLE='width=100%' class='Cell' onChange=Select_change()>");
  WriteLine("<option value='-1' STYLE='color=" + font_color + "' selected>" + Label("503") + " (" +
            std::to_string(count) + " " + Label(one ? "504" : "505") + ")</option>");

  std::string line;
  for (const store::PresentUser& user : present) {
    // The others taking part: the visitor is not its own recipient.
    if (!visitor_present || !user.registered || user.on_break || user.user_name == user_name_) continue;
    line.assign(selected && *selected == user.id_user ? "<option selected value='" : "<option value='");
    line += std::to_string(user.id_user);
    line += "' STYLE='color=";
    line += font_color;
    line += "'>";
    if (!user.first_name || !user.last_name) {
      host::AppendHtmlEncoded(line, user.user_name);
    } else {
      host::AppendHtmlEncoded(line, *user.first_name);
      line += "&nbsp";
      host::AppendHtmlEncoded(line, *user.last_name);
    }
    line += "</option>";
    WriteLine(line);
  }
  for (const char* end : {"</SELECT>", "</td>", "</tr>", "</form>", "</table>"}) WriteLine(end);
  WriteLine("<SCRIPT>");
  WriteLine("document.Form_Recipient.ID_Recipient.value=" + pick);
  for (const char* end : {"</SCRIPT>", "</BODY>", "</HTML>"}) WriteLine(end);
}

}  // namespace corvalo::core
