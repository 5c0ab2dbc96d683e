#include "server/config/chat_settings.h"

#include <optional>

#include "automation/ascii.h"
#include "automation/error.h"
#include "server/config/color_names.h"
#include "server/http/http_page_context.h"

namespace corvalo::server {
namespace {

// Set by the site from the session and the [server] section, never by [chat].
bool SetBySite(const std::string& name) {
  const std::string folded = automation::FoldCase(name);
  return folded == "connectstring" || folded == "username" || folded == "lastname" || folded == "firstname" ||
         folded == "email";
}

[[noreturn]] void Refuse(const std::string& origin, const ConfigEntry& entry, const std::string& why) {
  throw ConfigError(origin + ":" + std::to_string(entry.line) + ": " + why, entry.line);
}

// The range of a number of the chat object that the site may set: what the
// frames and actions do something sensible with. `off` is a value below
// `least` that means "none" (-1: show all, keep all).
struct NumberRule {
  std::string_view name;
  int least;
  int most;
  std::optional<int> off;
  std::string_view unit;
};

constexpr int kMost16 = 32767;
const NumberRule kNumbers[] = {
    {"RefreshRate", 100, kMost16, std::nullopt, "milliseconds"},
    {"UserTimeOut", 1, kMost16, std::nullopt, "seconds"},
    {"MaxMsgDisp", 1, kMost16, -1, "messages a list page shows; -1: all on one page"},
    {"MaxMsgNb", 1, kMost16, -1, "messages a room keeps; -1: all"},
    {"MaxMsgSize", 1, 255, std::nullopt, "characters"},
    {"LastMsgNb", 0, kMost16, -1, "messages shown on entry; -1: the whole history"},
    {"UserListSize", 1, 100, std::nullopt, "rows"},
    {"PercentListSize", 1, 99, std::nullopt, "percent"},
    {"PercentAuthorColSize", 0, 100, std::nullopt, "percent"},
    {"PercentMsgColSize", 0, 100, std::nullopt, "percent"},
    {"PercentDateColSize", 0, 100, std::nullopt, "percent"},
};
constexpr std::string_view kSwitches[] = {"HTMLEncode", "KeepUserInfo", "ShowDate"};

std::optional<bool> ParseSwitch(std::string_view text) {
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (automation::EqualsIgnoringCase(text, yes)) return true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (automation::EqualsIgnoringCase(text, no)) return false;
  }
  return std::nullopt;
}

// The value an entry of [chat] sets, checked: numbers within their range,
// switches true or false, texts as they are. Refuses with words, not the
// automation layer's "Type mismatch".
automation::Variant ChatValue(const std::string& origin, const ConfigEntry& entry) {
  const std::string value(automation::TrimBlanks(entry.value, " \t"));
  for (const NumberRule& rule : kNumbers) {
    if (!automation::EqualsIgnoringCase(entry.name, rule.name)) continue;
    const std::optional<int> number = automation::ParseWholeNumber<int>(value);
    if (number && ((*number >= rule.least && *number <= rule.most) || number == rule.off)) {
      return automation::Variant(static_cast<int16_t>(*number));
    }
    std::string range = rule.off ? std::to_string(*rule.off) + " or a whole number from " : "a whole number from ";
    range += std::to_string(rule.least) + " to " + std::to_string(rule.most);
    Refuse(origin, entry,
           "[chat] " + std::string(rule.name) + " must be " + range + " (" + std::string(rule.unit) + "), not '" +
               entry.value + "'");
  }
  for (std::string_view name : kSwitches) {
    if (!automation::EqualsIgnoringCase(entry.name, name)) continue;
    if (std::optional<bool> on = ParseSwitch(value)) return automation::Variant(*on);
    Refuse(origin, entry, "[chat] " + std::string(name) + " must be true or false, not '" + entry.value + "'");
  }
  return automation::Variant(entry.value);
}

}  // namespace

namespace {

// The icons of a site whose configuration names none; their pictures come
// with the images.
std::vector<ConfigEntry> DefaultIcons() {
  std::vector<ConfigEntry> icons;
  for (const char* name : {"smile", "wink", "sad", "laugh", "heart", "star"}) {
    icons.push_back({name, std::string(name) + ".gif", 0});
  }
  return icons;
}

}  // namespace

ChatSettings::ChatSettings(const ServerConfig& config, std::string origin, const HasPicture& has_picture)
    : connect_string_(config.db),
      message_rate_{config.limits.messages == 0 ? -1 : config.limits.messages, config.limits.per_seconds,
                    config.limits.messages_per_address == 0 ? -1 : config.limits.messages_per_address},
      list_rows_(config.limits.list_rows) {
  // The scratch object starts on a page of its own with an empty request and
  // no class factory: it sees no visitor and opens no database.
  const HttpRequest request;
  HttpResponse response;
  const PageHost host;
  HttpPageContext page(request, response, host);
  core::Vintalk scratch;
  scratch.OnStartPage(*page.scripting_context());
  if (!config.colors.empty()) {
    auto table = std::make_shared<host::StringDictionary>(*scratch.Colors());
    for (const ConfigEntry& entry : config.colors) {
      // The frames read only the table's own keys and the two link colours;
      // any other would change nothing.
      if (!scratch.Colors()->Exists(entry.name) && entry.name != "LINK_COLOR" && entry.name != "VLINK_COLOR") {
        Refuse(origin, entry,
               "[colors] " + entry.name +
                   " is not a colour of the chat (the keys are upper case, as TOOLBAR_BG; LINK_COLOR and "
                   "VLINK_COLOR may be added)");
      }
      if (!IsColorValue(entry.value)) {
        Refuse(origin, entry,
               "[colors] " + entry.name + " must be #rrggbb or a colour name (darkgreen), not '" + entry.value + "'");
      }
      table->Set(entry.name, entry.value);
    }
    color_table_ = std::move(table);
  }
  for (const ConfigEntry& entry : config.chat) {
    if (SetBySite(entry.name)) Refuse(origin, entry, entry.name + " is set by the site, not in [chat]");
    automation::Variant value = ChatValue(origin, entry);
    try {
      scratch.Put(entry.name, value);
    } catch (const automation::AutomationError& e) {
      Refuse(origin, entry, "[chat] " + entry.name + " = " + entry.value + ": " + e.description());
    }
    chat_.push_back({entry.name, std::move(value)});
  }
  for (const ConfigEntry& entry : config.icons.empty() ? DefaultIcons() : config.icons) {
    if (has_picture && !has_picture(entry.value)) {
      warnings_.push_back(origin + ":" + std::to_string(entry.line) + ": [icons] " + entry.name + ": no picture '" +
                          entry.value + "'; the chat leaves this icon out");
      continue;
    }
    try {
      scratch.ChatIcons()->Add(entry.name, entry.value);
    } catch (const automation::AutomationError& e) {
      Refuse(origin, entry, "[icons] " + entry.name + ": " + e.description());
    }
  }
  icon_table_ = scratch.ChatIcons();
}

void ChatSettings::Apply(core::Vintalk& chat) const {
  chat.SetCloseActionHref("/");
  for (const auto& [name, value] : chat_) chat.Put(name, value);
  if (color_table_) chat.UseColorTable(color_table_);
  chat.UseChatIcons(icon_table_);
  chat.SetConnectString(connect_string_);
  chat.SetMessageRate(message_rate_);
  chat.SetListRowCap(list_rows_);
}

}  // namespace corvalo::server
