#include "server/chat_settings.h"

#include "automation/ascii.h"
#include "automation/error.h"
#include "server/http_page_context.h"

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

ChatSettings::ChatSettings(const ServerConfig& config, std::string origin)
    : chat_(config.chat),
      connect_string_(config.db),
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
    for (const ConfigEntry& entry : config.colors) table->Set(entry.name, entry.value);
    color_table_ = std::move(table);
  }
  for (const ConfigEntry& entry : chat_) {
    if (SetBySite(entry.name)) Refuse(origin, entry, entry.name + " is set by the site, not in [chat]");
    try {
      scratch.Put(entry.name, automation::Variant(entry.value));
    } catch (const automation::AutomationError& e) {
      Refuse(origin, entry, "[chat] " + entry.name + " = " + entry.value + ": " + e.description());
    }
  }
  for (const ConfigEntry& entry : config.icons.empty() ? DefaultIcons() : config.icons) {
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
  for (const ConfigEntry& entry : chat_) chat.Put(entry.name, automation::Variant(entry.value));
  if (color_table_) chat.UseColorTable(color_table_);
  chat.UseChatIcons(icon_table_);
  chat.SetConnectString(connect_string_);
  chat.SetMessageRate(message_rate_);
  chat.SetListRowCap(list_rows_);
}

}  // namespace corvalo::server
