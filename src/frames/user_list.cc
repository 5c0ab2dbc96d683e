// The user list frame: how many users take part in the room, and a list box
// of the others present, where the visitor chooses the recipient of a
// private message. The choice survives the reloads the synchronisation frame
// makes, carried in the form FormRefresh.
#include <charconv>
#include <optional>
#include <string>

#include "core/vintalk.h"
#include "db/recordset.h"
#include "host/html_encode.h"

namespace corvalo::core {
namespace {

// The chosen user number; none when the text is empty or not a number.
std::optional<int32_t> ChosenUser(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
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
  WriteLine("<form name='FormRefresh' method='POST' action='" +
            host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME")) + "'>");
  Write("<INPUT TYPE=hidden NAME=QUERY VALUE='CHAT_USER_LIST'>");
  Write("<INPUT TYPE=hidden NAME='ID_ROOM' VALUE='" + room_text + "'>");
  Write("<INPUT TYPE=hidden NAME='ID_USER_SELECTED' VALUE='" + host::HtmlEncode(selected_value) + "'>");
  WriteLine("</form>");
  WriteLine("</HEAD>");
  WriteLine("<BODY bgcolor=" + background + ">");

  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) {
    Write("Base de donnée indisponible.");
    return;
  }
  db::Connection& conn = *connection;
  const int32_t visitor = getID_USER(conn);
  db::Recordset rs;
  rs.Open(conn,
          "SELECT USERS.ID_USER, USERNAME, FIRSTNAME, LASTNAME"
          " FROM ROOM_CHATUSER, USERS "
          " WHERE ((ID_ROOM = " +
              room_text +
              ")"
              " AND (ROOM_CHATUSER.ID_USER = USERS.ID_USER)) "
              " AND ROOM_CHATUSER.ID_USER <>" +
              std::to_string(visitor) +
              " AND PAUSE IS NULL "
              // Users without names first on both engines (PostgreSQL sorts nulls last).
              " ORDER BY COALESCE(LASTNAME, ''), COALESCE(FIRSTNAME, ''), USERNAME ASC ",
          db::CursorType::kForwardOnly);

  WriteLine("<table class='Cell' width='200' bgcolor=" + background +
            " border=0 cellspacing=2 cellpadding=0 bordercolorlight='black'>");
  WriteLine("<tr>");
  WriteLine("<form method=post name='Form_Recipient' action='javascript:void(0);'>");
  Write("<td >");
  const int32_t count = getNbUsers(conn, room);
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
  for (const char* line : {"</font>", "<input type=hidden name=ID_Recipient value='-1'>", "</td>", "</tr>", "</form>",
                           "<tr class='Cell'>"}) {
    WriteLine(line);
  }
  Write("<td>");
  WriteLine("<form method=post name='Form_User' action='javascript:void(0);'>");
  WriteLine("<SELECT name=USERS size=" + std::to_string(user_list_size_) +
            " STYLE='width=100%' class='Cell' onChange=Select_change()>");
  WriteLine("<option value='-1' STYLE='color=" + font_color + "' selected>" + Label("503") + " (" +
            std::to_string(count) + " " + Label(one ? "504" : "505") + ")</option>");

  std::string line;
  for (; !rs.Eof(); rs.MoveNext()) {
    const int32_t id = rs.Field("ID_USER").ToInt32();
    const automation::Variant first = rs.Field("FIRSTNAME");
    const automation::Variant last = rs.Field("LASTNAME");
    line.assign(selected && *selected == id ? "<option selected value='" : "<option value='");
    line += std::to_string(id);
    line += "' STYLE='color=";
    line += font_color;
    line += "'>";
    if (first.IsNull() || last.IsNull()) {
      host::AppendHtmlEncoded(line, rs.Field("USERNAME").ToText());
    } else {
      host::AppendHtmlEncoded(line, first.ToText());
      line += "&nbsp";
      host::AppendHtmlEncoded(line, last.ToText());
    }
    line += "</option>";
    WriteLine(line);
  }
  rs.Close();
  for (const char* end : {"</SELECT>", "</td>", "</tr>", "</form>", "</table>"}) WriteLine(end);
  connection->Close();
  WriteLine("<SCRIPT>");
  WriteLine("document.Form_Recipient.ID_Recipient.value=" + pick);
  for (const char* end : {"</SCRIPT>", "</BODY>", "</HTML>"}) WriteLine(end);
}

}  // namespace corvalo::core
