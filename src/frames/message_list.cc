// The message list frame: the events of a room as one visitor may see them,
// newest first unless asked otherwise, searched, paged, and the form that
// carries the frame's state for its page links, the column header and the
// synchronisation frame.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "automation/ascii.h"
#include "automation/error.h"
#include "core/malformed_request.h"
#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "store/room_events.h"
#include "store/room_rows_cache.h"
#include "store/room_state_cache.h"

namespace corvalo::core {
namespace {

using automation::Variant;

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

}  // namespace

void Vintalk::ShowList() {
  // Every number is converted before anything is written.
  const std::string room_value = Request().Value("ID_ROOM");
  const int32_t room = RequestNumber("ID_ROOM");
  const int32_t index = RequestNumber("ID_CHAT_INDEX");
  const std::string search = Request().Value("TEXT");
  std::string order = Request().Value("SORT_ORDER");
  if (order.empty()) order = "DESC";
  const std::string frame_src = automation::FoldCase(Request().Value("FRAME_SRC"));
  const bool reload_header = frame_src == "fheader";
  const bool reload_users = frame_src == "fusers";
  // Values below 1 other than -1 turn paging off as well.
  const bool paging = max_msg_disp_ >= 1;
  int32_t page = 1;
  if (paging) {
    page = RequestNumber("PAGE");
    if (Request().Value("PAGE").empty()) page = 1;
    if (page < 1) {
      throw MalformedRequestValue(
          automation::AutomationError(
              automation::kInvalidArgument, "ShowList",
              std::string(automation::RuntimeErrorText(automation::kInvalidArgument)) + ": PAGE"),
          "PAGE");
    }
  }
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
  const std::string room_html = host::HtmlEncode(room_value);
  const std::string index_text = std::to_string(index);
  const std::string link = host::HtmlEncode(Color("MSGLIST_LINK_FONT"));

  for (const char* line : {"<HTML>", "<HEAD>", "<STYLE>", "<!--"}) WriteLine(line);
  WriteLine("A:link {color=" + link + ";text-decoration : none}");
  WriteLine("A:visited {color=" + link + ";text-decoration : none}");
  WriteLine("A:hover {color=" + link + ";text-decoration : underline}");
  WriteLine("A:active {color=" + link + ";text-decoration : underline}");
  for (const char* line :
       {"A {font-family:helv,helvetica;font-size:9pt;text-decoration:none};",
        "TD {font-family:helv,helvetica;font-size:9pt;};", "-->", "</STYLE>", "<SCRIPT language='JavaScript'>",
        "function page(i) { ", "  document.FormRefresh.PAGE.value=i;", "  document.FormRefresh.submit();", "  return;",
        "} ", "function Form_Focus(){ "}) {
    WriteLine(line);
  }
  WriteLine("  if (" + window::InFrame(window::kFormFrame, window::kMessageForm) + " != null)");
  WriteLine("     " + window::InFrame(window::kFormFrame, window::kMessageForm, window::kMessageField) + ".focus();");
  if (reload_header) WriteLine("document.REDIRECT_HEADER.submit();");
  if (reload_users) WriteLine("document.REDIRECT_USER.submit();");
  for (const char* line : {"} ", "</SCRIPT>", "</HEAD>"}) WriteLine(line);
  WriteLine("<BODY BGCOLOR=" + host::HtmlEncode(Color("MSGLIST_BG")) + " onLoad='Form_Focus()'>");

  std::unique_ptr<db::Connection> connection = openConnection();
  if (!connection) return;
  db::Connection& conn = *connection;
  // The room's Mark comes before anything is read, so that rows held from
  // before a change are not taken for the room's rows after it.
  const std::optional<store::RoomRowsMark> mark = store::MarkRoomRows(connect_string_, room);
  // Read before the rows: a message stored in between makes the
  // synchronisation frame reload the list once more rather than miss it.
  // While the room's rows may be held, so is its head, with the state the
  // heartbeat reads.
  const store::ListHead head = mark ? store::ReadListHeadHeld(conn, connect_string_, room, user_name_)
                                    : store::ReadListHead(conn, room, user_name_);
  const int32_t newest = head.newest;
  store::EventFilter filter;
  filter.id_room = room;
  filter.visitor = head.visitor;
  filter.search = search;
  // The server fixed at entry how far back the visitor may read; the
  // browser's index can only narrow it.
  if (last_msg_nb_ != -1) filter.first_event = std::max(index, head.floor);
  const bool descending = order == "DESC";

  // With paging only the rows of the page shown are read, and the rows are
  // counted only for the links to other pages; without it the rows are read
  // one at a time as they are written.
  std::optional<store::VisibleEvents> rows;
  std::vector<store::EventRow> page_rows;
  int32_t pages = 0;
  bool empty = true;
  // The room's rows held for all its visitors serve the load when they may:
  // counted and paged in memory, only the rows shown are copied.
  std::optional<store::HeldEvents> held;
  if (head.present && mark) held = store::HoldVisibleEvents(conn, connect_string_, *mark, head, filter);
  if (!head.present) {
    // Only a visitor present in the room reads it.
  } else if (held) {
    const int32_t count = held->count();
    if (paging) {
      const int32_t per_page = max_msg_disp_;
      pages = (count + per_page - 1) / per_page;
      if (page > pages) page = std::max(pages, int32_t{1});
      page_rows = held->Rows(conn, descending, (page - 1) * per_page, per_page);
    } else if (list_row_cap_ > 0 && count > list_row_cap_) {
      // The newest list_row_cap_ events, still in list order.
      page_rows = held->Rows(conn, descending, descending ? 0 : count - list_row_cap_, list_row_cap_);
    } else {
      page_rows = held->Rows(conn, descending, 0, count);
    }
    empty = count == 0 || page_rows.empty();
  } else if (paging) {
    const int32_t per_page = max_msg_disp_;
    std::optional<int32_t> count;
    if (page > 1) {
      // A page past the end shows the last page, so the count comes first.
      count = store::CountVisibleEvents(conn, filter);
      pages = (*count + per_page - 1) / per_page;
      if (page > pages) page = std::max(pages, int32_t{1});
    }
    if (!count || *count > 0) {
      // One row more than a page tells whether page 1 is the only one.
      const int32_t wanted = per_page + (count ? 0 : 1);
      store::VisibleEvents read(conn, filter, descending,
                                store::VisibleEvents::Window{wanted, (page - 1) * per_page, std::nullopt});
      for (store::EventRow row; static_cast<int32_t>(page_rows.size()) < wanted && read.Next(row);) {
        page_rows.push_back(std::move(row));
      }
    }
    if (!count) {
      if (static_cast<int32_t>(page_rows.size()) <= per_page) {
        count = static_cast<int32_t>(page_rows.size());
      } else {
        page_rows.pop_back();
        count = store::CountVisibleEvents(conn, filter);
      }
      pages = (*count + per_page - 1) / per_page;
    }
    empty = *count == 0 || page_rows.empty();
  } else {
    // Without paging the list shows at most the newest list_row_cap_ events.
    const std::optional<int32_t> cap = list_row_cap_ > 0 ? std::optional<int32_t>(list_row_cap_) : std::nullopt;
    rows.emplace(conn, filter, descending, store::VisibleEvents::Window{std::nullopt, 0, cap});
  }
  store::EventRow row;
  size_t next_page_row = 0;
  auto next_row = [&]() {
    if (rows) return rows->Next(row);
    if (next_page_row == page_rows.size()) return false;
    row = std::move(page_rows[next_page_row++]);
    return true;
  };
  bool has_row = false;
  if (rows) {
    has_row = next_row();
    empty = !has_row;
  } else if (!empty) {
    has_row = next_row();
  }

  WriteLine("<table border=0 cellpadding=0 cellspacing=0>");
  Write("<tr>");
  if (reload_header) {
    WriteLine("<form name='REDIRECT_HEADER' method='POST' action='" + script + "' target='" + window::kHeaderFrame +
              "'>");
    WriteLine("<input type=hidden name='QUERY' value='CHAT_HEADER'>");
    WriteLine("<input type=hidden name='ID_ROOM' value='" + room_html + "'>");
    WriteLine("<input type=hidden name='ID_CHAT_INDEX' value='" + index_text + "'>");
    WriteLine("</form>");
  }
  if (reload_users) {
    WriteLine("<form name='REDIRECT_USER' method='POST' action='" + script + "' target='" + window::kUsersFrame + "'>");
    WriteLine("<input type=hidden name='QUERY' value='CHAT_USER_LIST'>");
    WriteLine("<input type=hidden name='ID_ROOM' value='" + room_html + "'>");
    WriteLine("</form>");
  }
  WriteLine("<form name='" + std::string(window::kRefreshForm) + "' method='POST' action='" + script + "'>");
  WriteLine("<INPUT TYPE=hidden NAME=QUERY VALUE='CHAT_MSG_LIST'>");
  WriteLine("<INPUT TYPE=hidden NAME='ID_ROOM' VALUE='" + room_html + "'>");
  WriteLine("<INPUT TYPE=hidden NAME='PAGE'>");
  WriteLine("<INPUT TYPE=hidden NAME='" + std::string(window::kSortOrderField) + "' value='" + host::HtmlEncode(order) +
            "'>");
  WriteLine("<INPUT TYPE=hidden NAME='ID_CHAT_INDEX' VALUE='" + index_text + "'>");
  WriteLine("<INPUT TYPE=hidden NAME='TEXT' VALUE='" + host::HtmlEncode(search) + "'>");
  WriteLine("<input type=hidden name='" + std::string(window::kLastEventField) + "' value=" + std::to_string(newest) +
            ">");
  WriteLine("</form>");
  WriteLine("<td></td></tr></table>");

  if (empty && !search.empty()) {
    for (const char* line : {"<table border='0' cellpadding='1' cellspacing='1' width='100%'>", "<tr>",
                             "<td width='3%'></td>", "<td width='22%'></td>", "<td width='3%'></td>"}) {
      WriteLine(line);
    }
    Write("<td width='52%'><a NAME=a10></A>");
    Write("<font color=" + host::HtmlEncode(Color("MSGLIST_SUBJECT_PUBLIC_FONT")) + ">");
    WriteLine(Label("401") + "</font></td>");
    for (const char* line : {"<td width='20%' class='dat'></td>", "</tr>", "</table>"}) WriteLine(line);
  }

  if (!empty) {
    const bool links = paging && pages > 1;
    const std::string page_links = links ? PageLinks(page, pages) : std::string();
    if (links) Write(page_links);
    ListRowLookups lookups;
    for (; has_row; has_row = next_row()) WriteListRow(row, head.visitor, lookups);
    if (links) Write(page_links);
  }
  rows.reset();
  connection->Close();
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
