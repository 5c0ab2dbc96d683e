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
#include "store/chat/event_code.h"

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

// What the cells of one row share: the load's lookups and the chat's
// colours and labels.
struct RowWriter {
  const Vintalk& chat;
  ListRowLookups& lookups;
  std::string& row;

  // The opening of a font tag of the colour `key`, once per load.
  const std::string& Font(std::string_view key) {
    auto [it, fresh] = lookups.fonts.try_emplace(key);
    if (fresh) it->second = "<font color=" + host::HtmlEncode(chat.Color(key)) + ">";
    return it->second;
  }
  // The opening of a mail link to `address` whose subject is the message.
  std::string MailLink(const std::string& address, const std::string& text) const {
    return "<A HREF='mailto:" + host::HtmlEncode(address) +
           "?subject=" + host::PercentEncode(chat.Label("402") + text) + "'>";
  }
};

// Who acted: "System" for an event, the author of a public message (a mail
// link when it left an address), and for a private one the page's
// MsgPrivate text naming sender and recipient. `visitor_html` is the
// visitor's identity, asked for private messages only.
void AppendAuthorCell(RowWriter& w, const store::EventRow& event, int32_t U, const Kind& kind,
                      const std::string* visitor_html) {
  std::string& row = w.row;
  const int32_t code = event.code;
  if (!store::IsMessage(code)) {
    row += w.Font(kind.color_key);
    row += w.chat.Label("400");
    row += "</font></td>\r\n";
    return;
  }
  const std::string from_html = host::HtmlEncode(event.from_name);
  if (code == store::EventCode::kPublicMessage) {
    if (event.from == U) {
      row += w.Font("MSGLIST_USER_FONT");
      row += from_html;
      row += "</font>";
    } else if (!event.from_email.empty()) {
      row += w.MailLink(event.from_email, event.text) + w.Font("MSGLIST_AUTHOR_FONT") + from_html + "</font></A>";
    } else {
      row += w.Font("MSGLIST_AUTHOR_FONT");
      row += from_html;
      row += "</font>";
    }
    row += "</td>\r\n";
    return;
  }
  const std::string to_html = host::HtmlEncode(event.to_name);
  std::string sender;
  std::string recipient;
  if (event.from == U) {
    sender = w.Font("MSGLIST_USER_FONT") + *visitor_html + "</font>";
    recipient = event.to_email.empty() ? w.Font("MSGLIST_RECIPIENT_FONT") + to_html + "</font>"
                                       : w.MailLink(event.to_email, event.text) + w.Font("MSGLIST_RECIPIENT_FONT") +
                                             to_html + "</font></a>";
  } else {
    sender = event.from_email.empty()
                 ? w.Font("MSGLIST_USER_FONT") + from_html + "</font>"
                 : w.MailLink(event.from_email, event.text) + w.Font("MSGLIST_USER_FONT") + from_html + "</font></a>";
    recipient = w.Font("MSGLIST_RECIPIENT_FONT") + *visitor_html + "</font>";
  }
  row += ReplaceAll(ReplaceAll(w.chat.MsgPrivate(), "<userfrom>", sender), "<userto>", recipient);
  row += "\r\n</td>\r\n";
}

// What was said or done, after the message's icon when it has one.
void AppendTextCell(RowWriter& w, const Kind& kind, const std::string& text, const std::string& images,
                    const Icon* icon) {
  std::string& row = w.row;
  if (icon != nullptr) {
    row += "<table border='0' cellpadding='0' cellspacing='0' width='100%'><tr><td valign=top width='15'><img src='";
    row += images + "/" + host::HtmlEncode(icon->Image());
    row += "' WIDTH=15 HEIGHT=15 border=0 alt=\"" + host::HtmlEncode(icon->Name()) + "\"></td>";
    row += "<td valign=top width='100%'>" + w.Font(kind.color_key) + "&nbsp;&nbsp;" + text;
    row += "</font></td></tr></table></td>\r\n";
  } else {
    row += w.Font(kind.color_key);
    row += text;
    row += "</font></td>\r\n";
  }
}

}  // namespace

void Vintalk::WriteListRow(const store::EventRow& event, int32_t U, ListRowLookups& lookups) {
  const int32_t code = event.code;
  if (code < store::kFirstEventCode || code > store::kLastEventCode) return;
  const Kind& kind = kKinds[code - store::kFirstEventCode];
  const bool message = store::IsMessage(code);
  if (!lookups.images) lookups.images = host::HtmlEncode(images_path_);
  const std::string& images = *lookups.images;
  if (code == store::EventCode::kPrivateMessage && !lookups.visitor_html) {
    lookups.visitor_html = host::HtmlEncode(getIdentity());
  }
  RowWriter w{*this, lookups, lookups.row};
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
  AppendAuthorCell(w, event, U, kind, lookups.visitor_html ? &*lookups.visitor_html : nullptr);

  // The text: events always as text; messages as text, or through the
  // markup whitelist when the page lets markup take effect.
  const std::string text = (!message || html_encode_) ? host::HtmlEncode(event.text) : FilterMessageMarkup(event.text);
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
  AppendTextCell(w, kind, text, images, icon.get());

  if (show_date_) {
    if (!lookups.date_open)
      lookups.date_open = "<td valign=top width='" + std::to_string(percent_date_col_size_) + "%'>";
    row += code == store::EventCode::kPrivateMessage ? std::string_view("<td valign=top width='20%'>")
                                                     : std::string_view(*lookups.date_open);
    // Stored in UTC, read in the site's zone; a text that is no date shows as stored.
    const std::optional<automation::DateTime> stamp = automation::DateTime::Parse(event.date);
    row += w.Font("MSGLIST_DATE_FONT");
    row += stamp ? Server().ShowTime(*stamp).ToText() : event.date;
    row += "</font></td>\r\n";
  }
  row += "</tr>\r\n</table>\r\n";
  Write(row);
}

}  // namespace corvalo::core
