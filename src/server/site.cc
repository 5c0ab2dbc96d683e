/*
 * Puts the site together at start-up: it reads the handoff key, fills the state that the page
 * handlers share, and registers the routes. The handlers reach back through `this`, so a Site must
 * stay where it was built for as long as its router is used. The handoff and administration routes
 * are added only when their key file or password hash is configured.
 */
#include "server/site.h"

#include <filesystem>
#include <fstream>

#include "automation/ascii.h"
#include "server/page_runner.h"
#include "server/static_files.h"

namespace corvalo::server {
namespace {

// What no log line may show: the connection string, its password given on
// its own (an engine may quote it), and the signing secret.
std::vector<std::string> LogSecrets(const std::string& connect_string, const std::string& secret) {
  // The connection string counts as a secret whole and again by its password: "host=db
  // Password='abc'" yields the full string, the signing secret and abc.
  std::vector<std::string> secrets = {connect_string, secret};
  std::string_view rest = connect_string;
  while (!rest.empty()) {
    const size_t blank = rest.find(' ');
    // After the last word `blank` is npos: substr then takes all that is left, and the next line
    // empties `rest`, which ends the loop.
    std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    const size_t equals = word.find('=');
    if (equals == std::string_view::npos || !automation::EqualsIgnoringCase(word.substr(0, equals), "password")) {
      continue;
    }
    secrets.emplace_back(automation::TrimBlanks(word.substr(equals + 1), "'\""));
  }
  return secrets;
}

// The host site's handoff key: the file's bytes, blanks and line ends at
// either end left out. A key that others may read, or a short one, stops
// the start: whoever has it signs anyone in.
std::string LoadHandoffKey(const std::string& path) {
  namespace fs = std::filesystem;
  // With an error_code a missing file ends in the ConfigError below instead of a filesystem
  // exception.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::is_regular_file(status))
    throw ConfigError("handoff_key_file " + path + " is not a readable file", 0);
  // One group or other bit is enough to refuse the file: 0640 fails, 0600 and 0400 pass.
  if ((status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
    throw ConfigError("handoff_key_file " + path + " may be read by others; make it 0600", 0);
  }
  std::ifstream in(path, std::ios::binary);
  char buffer[4096];
  in.read(buffer, sizeof buffer);
  // A file smaller than the buffer sets the fail and end-of-file bits, which is normal here, so
  // only bad() counts as an error; gcount() tells how many bytes arrived.
  if (in.bad()) throw ConfigError("handoff_key_file " + path + " cannot be read", 0);
  const std::string text(buffer, static_cast<size_t>(in.gcount()));
  std::string key(automation::TrimBlanks(text, " \t\r\n"));
  // Measured after trimming, so blanks do not make up the length: 15 characters and a line end are
  // refused.
  if (key.size() < 16) throw ConfigError("handoff_key_file " + path + " holds a key shorter than 16 bytes", 0);
  return key;
}

}  // namespace

Site::Site(const ServerConfig& config, std::string origin, const std::string& secret,
           const automation::ClassFactory& factory)
    : connect_string_(config.db),
      limits_(config.limits),
      trusted_user_header_(config.trusted_user_header),
      chat_settings_(config, std::move(origin)),
      cookies_(secret, {.secure = config.secure_cookies}),
      relay_signer_(secret, "relay") {
  page_host_.images_dir = config.images_dir;
  page_host_.factory = &factory;
  page_host_.relay_signer = &relay_signer_;
  // A bad key file throws out of the constructor, so from here on an empty handoff_key_ means that
  // no handoff is configured.
  if (!config.handoff_key_file.empty()) handoff_key_ = LoadHandoffKey(config.handoff_key_file);
  page_host_.log_secrets = LogSecrets(config.db, secret);
  if (!handoff_key_.empty()) page_host_.log_secrets.push_back(handoff_key_);
  page_host_.trusted_proxies = config.trusted_proxies;

  auto page = [this](void (Site::*member)(HttpPageContext&) const) {
    return PageHandler(page_host_, [this, member](HttpPageContext& p) { (this->*member)(p); });
  };
  // When SignedInFromHeader returns true, the lobby is not shown.
  auto lobby = PageHandler(page_host_, [this](HttpPageContext& p) {
    if (!SignedInFromHeader(p)) ShowLobby(p, {});
  });
  router_.Add("GET", "/", lobby);
  router_.Add("POST", "/", lobby);
  router_.Add("GET", "/lobby/rooms", page(&Site::ShowLobbyRooms));
  router_.Add("POST", "/login", page(&Site::LogIn));
  if (!handoff_key_.empty()) router_.Add("GET", "/login/handoff", page(&Site::HandOff));
  router_.Add("POST", "/logout", page(&Site::LogOut));
  router_.Add("GET", "/chat", page(&Site::ShowChat));
  router_.Add("POST", "/chat", page(&Site::ShowChat));
  AddStaticFiles(router_, {page_host_.images_url + "/", config.images_dir});
  AddHealthCheck(router_);
  if (!config.admin_password_hash.empty()) {
    // Must exist before a request reaches the two routes below, whose handlers dereference it.
    admin_page_ = std::make_unique<AdminPage>(config.db, config.admin_password_hash, secret, cookies_.options().secure,
                                              config.limits.admin_logins_per_minute);
    router_.Add("GET", "/admin", PageHandler(page_host_, [this](HttpPageContext& p) { admin_page_->Get(p); }));
    router_.Add("POST", "/admin", PageHandler(page_host_, [this](HttpPageContext& p) { admin_page_->Post(p); }));
  }
}

std::optional<std::string> Site::SessionIdOf(HttpPageContext& page) const {
  return cookies_.Read(page.http_request(), host::UnixNow());
}

}  // namespace corvalo::server
