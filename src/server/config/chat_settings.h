// The chat object's settings of a site: the [chat], [colors] and [icons]
// sections of the configuration and the message rate of [limits], checked
// once at start and applied to the chat object of every chat page.
#ifndef CORVALO_SERVER_CONFIG_CHAT_SETTINGS_H_
#define CORVALO_SERVER_CONFIG_CHAT_SETTINGS_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/variant.h"

#include "core/vintalk.h"
#include "server/config/config.h"

namespace corvalo::server {

class ChatSettings {
 public:
  // Whether the site can serve a picture of that name (server/http/static_files.h).
  using HasPicture = std::function<bool(std::string_view name)>;

  // Checks every entry by applying it to a scratch chat object: an unknown
  // property, one the site sets itself (ConnectString, the identity), a
  // read-only one or a bad value fails with a ConfigError naming the line
  // (`origin` names the file) and saying what the value may be: the numbers
  // have ranges (RefreshRate 100 to 32767 ms, MaxMsgSize 1 to 255, the
  // percentages 0 to 100, -1 where it means "all"), the switches are true
  // or false. A [colors] key the chat does not read, a colour that is
  // neither #rrggbb nor a colour name, and a chat icon given twice fail the
  // same way. An icon whose picture `has_picture` does not find is left out,
  // with a warning (warnings()); without `has_picture` none is checked.
  ChatSettings(const ServerConfig& config, std::string origin, const HasPicture& has_picture = nullptr);

  // "FILE:LINE: ..." for each icon left out.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Sets the properties, colours and icons on a started chat object, and the
  // database. Without an [icons] section the site offers six icons of its
  // own (smile, wink, sad, laugh, heart, star). CloseActionHref is the lobby ("/") unless the file sets it.
  // The message rate is [limits] messages per per_seconds (messages = 0: none).
  void Apply(core::Vintalk& chat) const;

 private:
  std::vector<std::pair<std::string, automation::Variant>> chat_;  // checked and converted
  std::vector<std::string> warnings_;
  // The default colours with [colors] over them, built once, shared by every
  // page that changes none of its own; null when [colors] is empty.
  std::shared_ptr<const host::StringDictionary> color_table_;
  // The icons, built once and shared the same way.
  std::shared_ptr<const core::Icons> icon_table_;
  std::string connect_string_;
  store::MessageRate message_rate_;
  int32_t list_rows_;  // [limits] list_rows; 0: no cap
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_CONFIG_CHAT_SETTINGS_H_
