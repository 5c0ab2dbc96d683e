// The row writer of the message list: one small table per event, with the
// image of its kind, who acted, what was said or done, and the date when
// dates are shown.
#include <string>

#include "automation/error.h"
#include "core/message_markup.h"
#include "core/replace_all.h"
#include "core/vintalk.h"
#include "host/html_encode.h"
#include "host/url_encode.h"

namespace corvalo::core {
namespace {

struct Kind {
  const char* image;      // the picture of the kind, under ImagesPath
  const char* color_key;  // colours the author and the text of system events, the text of messages
};

// By event code, 1 to 7.
constexpr Kind kKinds[] = {
    {"/in.gif", "MSGLIST_ENTER_FONT"},
    {"/out.gif", "MSGLIST_QUIT_FONT"},
    {"/null.gif", "MSGLIST_SUBJECT_PUBLIC_FONT"},
    {"/private.gif", "MSGLIST_SUBJECT_PRIVATE_FONT"},
    {"/out.gif", "MSGLIST_QUIT_TIMEOUT_FONT"},
    {"/out.gif", "MSGLIST_PAUSE_FONT"},
    {"/in.gif", "MSGLIST_PAUSEEND_FONT"},
};

int32_t UserColumn(db::Recordset& rs, std::string_view column) {
  automation::Variant value = rs.Field(column);
  return value.IsNull() ? -1 : value.ToInt32();
}

}  // namespace

void Vintalk::WriteListRow(db::Connection& oConn, db::Recordset& rs, int32_t U, ListRowLookups& lookups) {
  const int32_t code = rs.Field("ID_CHATEVENT").ToInt32();
  if (code < 1 || code > 7) return;
  const Kind& kind = kKinds[code - 1];
  const bool message = code == 3 || code == 4;
  const std::string images = host::HtmlEncode(images_path_);
  const std::string stored_text = rs.Field("TEXT").ToText();

  auto user = [&](int32_t id) -> ListRowLookups::User& { return lookups.users[id]; };
  auto name_of = [&](int32_t id) -> const std::string& {
    ListRowLookups::User& u = user(id);
    if (!u.name_html) u.name_html = host::HtmlEncode(getIdentityByID(oConn, id));
    return *u.name_html;
  };
  auto email_of = [&](int32_t id) -> const std::string& {
    ListRowLookups::User& u = user(id);
    if (!u.email) u.email = getUserEmail(oConn, id);
    return *u.email;
  };
  auto visitor = [&]() -> const std::string& {
    if (!lookups.visitor_html) lookups.visitor_html = host::HtmlEncode(getIdentity());
    return *lookups.visitor_html;
  };
  // The opening of a mail link to `address` whose subject is the message.
  auto mail_link = [&](const std::string& address) {
    return "<A HREF='mailto:" + host::HtmlEncode(address) +
           "?subject=" + host::PercentEncode(Label("402") + stored_text) + "'>";
  };
  auto font = [&](std::string_view key) { return "<font color=" + host::HtmlEncode(Color(key)) + ">"; };

  std::string& row = lookups.row;
  row.clear();
  row += "<table border='0' cellpadding='1' cellspacing='1' width='100%'>\r\n<tr>\r\n";
  row += "<td valign=top width='15'><img src='";
  row += images;
  row += kind.image;
  row += "' WIDTH=15 HEIGHT=15 border=0></td>\r\n";

  const std::string author_open = "<td valign=top width='" + std::to_string(percent_author_col_size_) + "%'>";
  row += author_open;
  if (!message) {
    row += font(kind.color_key);
    row += Label("400");
    row += "</font></td>\r\n";
  } else if (code == 3) {
    const int32_t from = UserColumn(rs, "ID_USER_FROM");
    if (from == U) {
      row += font("MSGLIST_USER_FONT") + name_of(from) + "</font>";
    } else if (const std::string& address = email_of(from); !address.empty()) {
      row += mail_link(address) + font("MSGLIST_AUTHOR_FONT") + name_of(from) + "</font></A>";
    } else {
      row += font("MSGLIST_AUTHOR_FONT") + name_of(from) + "</font>";
    }
    row += "</td>\r\n";
  } else {
    const int32_t from = UserColumn(rs, "ID_USER_FROM");
    const int32_t to = UserColumn(rs, "ID_USER_TO");
    std::string sender;
    std::string recipient;
    if (from == U) {
      sender = font("MSGLIST_USER_FONT") + visitor() + "</font>";
      const std::string& address = email_of(to);
      recipient = address.empty() ? font("MSGLIST_RECIPIENT_FONT") + name_of(to) + "</font>"
                                  : mail_link(address) + font("MSGLIST_RECIPIENT_FONT") + name_of(to) + "</font></a>";
    } else {
      const std::string& address = email_of(from);
      sender = address.empty() ? font("MSGLIST_USER_FONT") + name_of(from) + "</font>"
                               : mail_link(address) + font("MSGLIST_USER_FONT") + name_of(from) + "</font></a>";
      recipient = font("MSGLIST_RECIPIENT_FONT") + visitor() + "</font>";
    }
    row += ReplaceAll(ReplaceAll(msg_private_, "<userfrom>", sender), "<userto>", recipient);
    row += "\r\n</td>\r\n";
  }

  // The text: events always as text; messages as text, or through the
  // markup whitelist when the page lets markup take effect.
  const std::string text =
      (!message || html_encode_) ? host::HtmlEncode(stored_text) : FilterMessageMarkup(stored_text);
  std::shared_ptr<Icon> icon;
  if (message) {
    automation::Variant icon_name = rs.Field("CHATICON");
    if (!icon_name.IsNull()) icon = chat_icons_->ByName(icon_name.ToText());
    if (icon) {
      auto [it, fresh] = lookups.pictures.try_emplace(icon->Image(), false);
      if (fresh) {
        try {
          it->second = Server().FileExists(Server().MapPath(images_path_ + "/" + icon->Image()));
        } catch (const automation::AutomationError&) {
          it->second = false;  // a path outside the mapped folders has no picture
        }
      }
      if (!it->second) icon.reset();
    }
  }
  row += "<td valign=top width='" + std::to_string(percent_msg_col_size_) + "%'>";
  if (icon) {
    row += "<table border='0' cellpadding='0' cellspacing='0' width='100%'><tr><td valign=top width='15'><img src='";
    row += images + "/" + host::HtmlEncode(icon->Image());
    row += "' WIDTH=15 HEIGHT=15 border=0 alt=\"" + host::HtmlEncode(icon->Name()) + "\"></td>";
    row += "<td valign=top width='100%'>" + font(kind.color_key) + "&nbsp;&nbsp;" + text;
    row += "</font></td></tr></table></td>\r\n";
  } else {
    row += font(kind.color_key) + text + "</font></td>\r\n";
  }

  if (show_date_) {
    row += code == 4 ? std::string("<td valign=top width='20%'>")
                     : "<td valign=top width='" + std::to_string(percent_date_col_size_) + "%'>";
    row += font("MSGLIST_DATE_FONT") + rs.Field("DATE_CREATION").ToText() + "</font></td>\r\n";
  }
  row += "</tr>\r\n</table>\r\n";
  Write(row);
}

}  // namespace corvalo::core
