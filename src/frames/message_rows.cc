// The row writer of the message list: one small table per event, with the
// image of its kind, who acted, what was said or done, and the date when
// dates are shown.
#include <optional>
#include <string>

#include "automation/date_time.h"
#include "automation/error.h"
#include "core/message_markup.h"
#include "core/replace_all.h"
#include "core/vintalk.h"
#include "host/html_encode.h"
#include "host/url_encode.h"
#include "store/event_code.h"

namespace corvalo::core {
namespace {

struct Kind {
  const char* image;      // the picture of the kind, under ImagesPath
  const char* color_key;  // colours the author and the text of system events, the text of messages
};

// By event code, from kEntered to kBack.
constexpr Kind kKinds[] = {
    {"/in.gif", "MSGLIST_ENTER_FONT"},
    {"/out.gif", "MSGLIST_QUIT_FONT"},
    {"/null.gif", "MSGLIST_SUBJECT_PUBLIC_FONT"},
    {"/private.gif", "MSGLIST_SUBJECT_PRIVATE_FONT"},
    {"/out.gif", "MSGLIST_QUIT_TIMEOUT_FONT"},
    {"/out.gif", "MSGLIST_PAUSE_FONT"},
    {"/in.gif", "MSGLIST_PAUSEEND_FONT"},
};

}  // namespace

void Vintalk::WriteListRow(const store::EventRow& event, int32_t U, ListRowLookups& lookups) {
  const int32_t code = event.code;
  if (code < store::kFirstEventCode || code > store::kLastEventCode) return;
  const Kind& kind = kKinds[code - store::kFirstEventCode];
  const bool message = store::IsMessage(code);
  if (!lookups.images) lookups.images = host::HtmlEncode(images_path_);
  const std::string& images = *lookups.images;
  const std::string& stored_text = event.text;
  const std::string from_html = message ? host::HtmlEncode(event.from_name) : std::string();
  const std::string to_html =
      code == store::EventCode::kPrivateMessage ? host::HtmlEncode(event.to_name) : std::string();
  auto visitor = [&]() -> const std::string& {
    if (!lookups.visitor_html) lookups.visitor_html = host::HtmlEncode(getIdentity());
    return *lookups.visitor_html;
  };
  // The opening of a mail link to `address` whose subject is the message.
  auto mail_link = [&](const std::string& address) {
    return "<A HREF='mailto:" + host::HtmlEncode(address) +
           "?subject=" + host::PercentEncode(Label("402") + stored_text) + "'>";
  };
  auto font = [&](std::string_view key) -> const std::string& {
    auto [it, fresh] = lookups.fonts.try_emplace(key);
    if (fresh) it->second = "<font color=" + host::HtmlEncode(Color(key)) + ">";
    return it->second;
  };

  std::string& row = lookups.row;
  row.clear();
  row += "<table border='0' cellpadding='1' cellspacing='1' width='100%'>\r\n<tr>\r\n";
  row += "<td valign=top width='15'><img src='";
  row += images;
  row += kind.image;
  row += "' WIDTH=15 HEIGHT=15 border=0></td>\r\n";

  if (!lookups.author_open) {
    lookups.author_open = "<td valign=top width='" + std::to_string(percent_author_col_size_) + "%'>";
  }
  row += *lookups.author_open;
  if (!message) {
    row += font(kind.color_key);
    row += Label("400");
    row += "</font></td>\r\n";
  } else if (code == store::EventCode::kPublicMessage) {
    if (event.from == U) {
      row += font("MSGLIST_USER_FONT");
      row += from_html;
      row += "</font>";
    } else if (!event.from_email.empty()) {
      row += mail_link(event.from_email) + font("MSGLIST_AUTHOR_FONT") + from_html + "</font></A>";
    } else {
      row += font("MSGLIST_AUTHOR_FONT");
      row += from_html;
      row += "</font>";
    }
    row += "</td>\r\n";
  } else {
    std::string sender;
    std::string recipient;
    if (event.from == U) {
      sender = font("MSGLIST_USER_FONT") + visitor() + "</font>";
      recipient = event.to_email.empty()
                      ? font("MSGLIST_RECIPIENT_FONT") + to_html + "</font>"
                      : mail_link(event.to_email) + font("MSGLIST_RECIPIENT_FONT") + to_html + "</font></a>";
    } else {
      sender = event.from_email.empty()
                   ? font("MSGLIST_USER_FONT") + from_html + "</font>"
                   : mail_link(event.from_email) + font("MSGLIST_USER_FONT") + from_html + "</font></a>";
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
    if (event.icon) icon = IconsShown().ByName(*event.icon);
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
  if (!lookups.text_open) lookups.text_open = "<td valign=top width='" + std::to_string(percent_msg_col_size_) + "%'>";
  row += *lookups.text_open;
  if (icon) {
    row += "<table border='0' cellpadding='0' cellspacing='0' width='100%'><tr><td valign=top width='15'><img src='";
    row += images + "/" + host::HtmlEncode(icon->Image());
    row += "' WIDTH=15 HEIGHT=15 border=0 alt=\"" + host::HtmlEncode(icon->Name()) + "\"></td>";
    row += "<td valign=top width='100%'>" + font(kind.color_key) + "&nbsp;&nbsp;" + text;
    row += "</font></td></tr></table></td>\r\n";
  } else {
    row += font(kind.color_key);
    row += text;
    row += "</font></td>\r\n";
  }

  if (show_date_) {
    if (!lookups.date_open)
      lookups.date_open = "<td valign=top width='" + std::to_string(percent_date_col_size_) + "%'>";
    row += code == store::EventCode::kPrivateMessage ? std::string_view("<td valign=top width='20%'>")
                                                     : std::string_view(*lookups.date_open);
    // Stored in UTC, read in the site's zone; a text that is no date shows as stored.
    const std::optional<automation::DateTime> stamp = automation::DateTime::Parse(event.date);
    row += font("MSGLIST_DATE_FONT");
    row += stamp ? Server().ShowTime(*stamp).ToText() : event.date;
    row += "</font></td>\r\n";
  }
  row += "</tr>\r\n</table>\r\n";
  Write(row);
}

}  // namespace corvalo::core
