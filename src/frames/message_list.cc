// The message list frame: the events of a room as one visitor may see them,
// newest first unless asked otherwise, searched, paged, and the form that
// carries the frame's state for its page links, the column header and the
// synchronisation frame.
#include <algorithm>
#include <optional>
#include <string>

#include "automation/ascii.h"
#include "automation/error.h"
#include "core/malformed_request.h"
#include "core/page_text.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "store/chat/list_page.h"

namespace corvalo::core {
namespace {

// The links to the other pages, above and below the rows.
std::string PageLinks(int32_t current, int32_t pages) {
  auto n = [](int32_t value) { return std::to_string(value); };
  std::string out = "<table width='100%' border=0 cellpadding=4 cellspacing=0>\r\n<tr valign=bottom>\r\n";
  out += current < 2 ? "<td>&lt;&nbsp;&nbsp;"
                     : "<td><a HREF='JavaScript:page(" + n(current - 1) + ");'>&lt;&nbsp;&nbsp;</A>";
  for (int32_t page = 1; page <= pages; ++page) {
    out += page == current ? "<b>" + n(page) + "</b>"
                           : "<a HREF='JavaScript:page(" + n(page) + ");'>&nbsp;" + n(page) + "&nbsp;</A>";
  }
  out += current == pages ? "&nbsp;&nbsp;&gt;</td>\r\n"
                          : "<a HREF='JavaScript:page(" + n(current + 1) + ");'>&nbsp;&nbsp;&gt;</A></td>\r\n";
  out += "</tr>\r\n</table>\r\n";
  return out;
}

// What a load of the list keeps of its request besides the store's query.
struct ListForm {
  std::string script;     // SCRIPT_NAME, HTML-encoded
  std::string room_html;  // ID_ROOM as sent, HTML-encoded
  std::string index_text;
  std::string order;  // "DESC" unless asked otherwise
  std::string search;
  bool reload_header = false;  // the list was loaded for the column header, which reloads next
  bool reload_users = false;   // likewise for the user list
};

// The page's head: the links' colours, the paging and focus scripts.
std::string PageHead(const ListForm& form, const std::string& link, const std::string& background) {
  std::string out;
  AppendLines(out, {"<HTML>", "<HEAD>", "<STYLE>", "<!--"});
  AppendLine(out, "A:link {color=" + link + ";text-decoration : none}");
  AppendLine(out, "A:visited {color=" + link + ";text-decoration : none}");
  AppendLine(out, "A:hover {color=" + link + ";text-decoration : underline}");
  AppendLine(out, "A:active {color=" + link + ";text-decoration : underline}");
  AppendLines(out, {"A {font-family:helv,helvetica;font-size:9pt;text-decoration:none};",
                    "TD {font-family:helv,helvetica;font-size:9pt;};", "-->", "</STYLE>",
                    "<SCRIPT language='JavaScript'>", "function page(i) { ", "  document.FormRefresh.PAGE.value=i;",
                    "  document.FormRefresh.submit();", "  return;", "} ", "function Form_Focus(){ "});
  AppendLine(out, "  if (" + window::InFrame(window::kFormFrame, window::kMessageForm) + " != null)");
  AppendLine(out,
             "     " + window::InFrame(window::kFormFrame, window::kMessageForm, window::kMessageField) + ".focus();");
  if (form.reload_header) AppendLine(out, "document.REDIRECT_HEADER.submit();");
  if (form.reload_users) AppendLine(out, "document.REDIRECT_USER.submit();");
  AppendLines(out, {"} ", "</SCRIPT>", "</HEAD>"});
  AppendLine(out, "<BODY BGCOLOR=" + background + " onLoad='Form_Focus()'>");
  return out;
}

// The forms above the rows: those that reload the column header or the user
// list, and FormRefresh, which carries the list's state for its page links,
// the column header and the synchronisation frame.
std::string StateForms(const ListForm& form, const store::ListHead& head) {
  std::string out;
  AppendLine(out, "<table border=0 cellpadding=0 cellspacing=0>");
  out += "<tr>";
  if (form.reload_header) {
    AppendLine(out, "<form name='REDIRECT_HEADER' method='POST' action='" + form.script + "' target='" +
                        window::kHeaderFrame + "'>");
    AppendLine(out, "<input type=hidden name='QUERY' value='CHAT_HEADER'>");
    AppendLine(out, "<input type=hidden name='ID_ROOM' value='" + form.room_html + "'>");
    AppendLine(out, "<input type=hidden name='ID_CHAT_INDEX' value='" + form.index_text + "'>");
    AppendLine(out, "</form>");
  }
  if (form.reload_users) {
    AppendLine(out, "<form name='REDIRECT_USER' method='POST' action='" + form.script + "' target='" +
                        window::kUsersFrame + "'>");
    AppendLine(out, "<input type=hidden name='QUERY' value='CHAT_USER_LIST'>");
    AppendLine(out, "<input type=hidden name='ID_ROOM' value='" + form.room_html + "'>");
    AppendLine(out, "</form>");
  }
  AppendLine(out, "<form name='" + std::string(window::kRefreshForm) + "' method='POST' action='" + form.script + "'>");
  AppendLine(out, "<INPUT TYPE=hidden NAME=QUERY VALUE='CHAT_MSG_LIST'>");
  AppendLine(out, "<INPUT TYPE=hidden NAME='ID_ROOM' VALUE='" + form.room_html + "'>");
  AppendLine(out, "<INPUT TYPE=hidden NAME='PAGE'>");
  AppendLine(out, "<INPUT TYPE=hidden NAME='" + std::string(window::kSortOrderField) + "' value='" +
                      host::HtmlEncode(form.order) + "'>");
  AppendLine(out, "<INPUT TYPE=hidden NAME='ID_CHAT_INDEX' VALUE='" + form.index_text + "'>");
  AppendLine(out, "<INPUT TYPE=hidden NAME='TEXT' VALUE='" + host::HtmlEncode(form.search) + "'>");
  AppendLine(out, "<input type=hidden name='" + std::string(window::kLastEventField) +
                      "' value=" + std::to_string(head.newest) + ">");
  AppendLine(out, "<input type=hidden name='" + std::string(window::kEditsField) +
                      "' value=" + std::to_string(head.edits) + ">");
  AppendLine(out, "</form>");
  AppendLine(out, "<td></td></tr></table>");
  return out;
}

// What a search that found nothing shows in place of the rows.
std::string NoMatch(const std::string& font, const std::string& label) {
  std::string out;
  AppendLines(out, {"<table border='0' cellpadding='1' cellspacing='1' width='100%'>", "<tr>", "<td width='3%'></td>",
                    "<td width='22%'></td>", "<td width='3%'></td>"});
  out += "<td width='52%'><a NAME=a10></A>";
  out += "<font color=" + font + ">";
  AppendLine(out, label + "</font></td>");
  AppendLines(out, {"<td width='20%' class='dat'></td>", "</tr>", "</table>"});
  return out;
}

}  // namespace

void Vintalk::ShowList() {
  // Every number is converted before anything is written.
  store::ListQuery query;
  ListForm form;
  const std::string room_value = Request().Value("ID_ROOM");
  query.id_room = RequestNumber("ID_ROOM");
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  // The server fixed at entry how far back the visitor may read (the
  // store's floor); the browser's index can only narrow it.
  if (last_msg_nb_ != -1) query.from_index = index;
  query.search = Request().Value("TEXT");
  form.order = Request().Value("SORT_ORDER");
  if (form.order.empty()) form.order = "DESC";
  query.descending = form.order == "DESC";
  const std::string frame_src = automation::FoldCase(Request().Value("FRAME_SRC"));
  form.reload_header = frame_src == "fheader";
  form.reload_users = frame_src == "fusers";
  // Values below 1 other than -1 turn paging off as well; without paging the
  // list shows at most the newest list_row_cap_ events.
  if (max_msg_disp_ >= 1) {
    query.per_page = max_msg_disp_;
    query.page = Request().Value("PAGE").empty() ? 1 : RequestNumber("PAGE");
    if (query.page < 1) {
      throw MalformedRequestValue(
          automation::AutomationError(
              automation::kInvalidArgument, "ShowList",
              std::string(automation::RuntimeErrorText(automation::kInvalidArgument)) + ": PAGE"),
          "PAGE");
    }
  } else {
    query.row_cap = std::max(list_row_cap_, int32_t{0});
  }
  form.script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
  form.room_html = host::HtmlEncode(room_value);
  form.index_text = std::to_string(index);
  form.search = query.search;

  Write(PageHead(form, host::HtmlEncode(Color("MSGLIST_LINK_FONT")), host::HtmlEncode(Color("MSGLIST_BG"))));
  // A load whose room, rows and names are held opens no connection.
  std::unique_ptr<db::Connection> connection;
  const auto open = OpenerInto(connection);
  if (database_unavailable_) {
    open();
    return;
  }
  {
    std::optional<store::ListPage> read = store::ReadListPage(open, connect_string_, user_name_, std::move(query));
    if (!read) return;  // openConnection said why
    store::ListPage& list = *read;
    Write(StateForms(form, list.head()));
    if (list.empty() && !form.search.empty()) {
      Write(NoMatch(host::HtmlEncode(Color("MSGLIST_SUBJECT_PUBLIC_FONT")), Label("401")));
    }
    if (!list.empty()) {
      const bool links = list.pages() > 1;
      const std::string page_links = links ? PageLinks(list.page(), list.pages()) : std::string();
      if (links) Write(page_links);
      ListRowLookups lookups;
      for (store::EventRow row; list.Next(row);) WriteListRow(row, list.head().visitor, lookups);
      if (links) Write(page_links);
    }
  }
  if (connection) connection->Close();
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
