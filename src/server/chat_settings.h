// The chat object's settings of a site: the [chat], [colors] and [icons]
// sections of the configuration and the message rate of [limits], checked
// once at start and applied to the chat object of every chat page.
#ifndef CORVALO_SERVER_CHAT_SETTINGS_H_
#define CORVALO_SERVER_CHAT_SETTINGS_H_

#include <memory>
#include <string>
#include <vector>

#include "core/vintalk.h"
#include "server/config.h"

namespace corvalo::server {

class ChatSettings {
 public:
  // Checks every entry by applying it to a scratch chat object: an unknown
  // property, one the site sets itself (ConnectString, the identity), a
  // read-only one or a bad value fails with a ConfigError naming the line
  // (`origin` names the file). So does a chat icon given twice.
  ChatSettings(const ServerConfig& config, std::string origin);

  // Sets the properties, colours and icons on a started chat object, and the
  // database. Without an [icons] section the site offers six icons of its
  // own (smile, wink, sad, laugh, heart, star). CloseActionHref is the lobby ("/") unless the file sets it.
  // The message rate is [limits] messages per per_seconds (messages = 0: none).
  void Apply(core::Vintalk& chat) const;

 private:
  std::vector<ConfigEntry> chat_;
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

#endif  // CORVALO_SERVER_CHAT_SETTINGS_H_
