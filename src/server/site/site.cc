#include "server/site/site.h"

#include <filesystem>
#include <fstream>

#include "automation/ascii.h"
#include "server/http/form_decoding.h"
#include "server/http/page_runner.h"
#include "server/http/static_files.h"
#include "server/site/readiness.h"
#include "server/site/room_window.h"
#include "server/site/unavailable_page.h"
#include "store/chat/held_room_states.h"

namespace corvalo::server {
namespace {

// Whether a request is a frame a room's held state may answer: a posted
// form whose QUERY is the heartbeat (CHAT_SYNC), the user list
// (CHAT_USER_LIST) or the message list (CHAT_MSG_LIST, whose rows and
// names are held with it).
bool IsHeldFrame(const HttpRequest& request) {
  if (request.method != "POST" || !request.query.empty()) return false;
  // Asked of every posted chat request on a network thread: the fields are
  // decoded only when they are encoded.
  auto plain = [](std::string_view text) { return text.find_first_of("%+") == std::string_view::npos; };
  std::string_view rest = request.body;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (!(plain(name) ? automation::EqualsIgnoringCase(name, "QUERY")
                      : automation::EqualsIgnoringCase(DecodeFormComponent(name), "QUERY"))) {
      continue;
    }
    const std::string decoded = plain(value) ? std::string() : DecodeFormComponent(value);
    const std::string_view query = plain(value) ? value : std::string_view(decoded);
    return query == "CHAT_SYNC" || query == "CHAT_USER_LIST" || query == "CHAT_MSG_LIST";
  }
  return false;
}

// What no log line may show: the connection string, its password given on
// its own (an engine may quote it), and the signing secret.
std::vector<std::string> LogSecrets(const std::string& connect_string, const std::string& secret) {
  std::vector<std::string> secrets = {connect_string, secret};
  std::string_view rest = connect_string;
  while (!rest.empty()) {
    const size_t blank = rest.find(' ');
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
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::is_regular_file(status))
    throw ConfigError("handoff_key_file " + path + " is not a readable file", 0);
  if ((status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
    throw ConfigError("handoff_key_file " + path + " may be read by others; make it 0600", 0);
  }
  std::ifstream in(path, std::ios::binary);
  char buffer[4096];
  in.read(buffer, sizeof buffer);
  if (in.bad()) throw ConfigError("handoff_key_file " + path + " cannot be read", 0);
  const std::string text(buffer, static_cast<size_t>(in.gcount()));
  std::string key(automation::TrimBlanks(text, " \t\r\n"));
  if (key.size() < 16) throw ConfigError("handoff_key_file " + path + " holds a key shorter than 16 bytes", 0);
  return key;
}

}  // namespace

Site::Site(const ServerConfig& config, std::string origin, const std::string& secret,
           const automation::ClassFactory& factory)
    : connect_string_(config.db),
      limits_(config.limits),
      trusted_user_header_(config.trusted_user_header),
      chat_settings_(
          config, origin,
          [images = StaticFolder{"/", config.images_dir}](std::string_view name) { return HasImage(images, name); }),
      cookies_(secret, {.secure = config.secure_cookies}),
      relay_signer_(secret, "relay") {
  // Without a folder the message list finds no picture file; the built-in
  // ones are served all the same (static_files.h).
  if (!config.images_dir.empty()) page_host_.images_dir = config.images_dir;
  page_host_.factory = &factory;
  page_host_.relay_signer = &relay_signer_;
  if (!config.handoff_key_file.empty()) handoff_key_ = LoadHandoffKey(config.handoff_key_file);
  page_host_.log_secrets = LogSecrets(config.db, secret);
  if (!handoff_key_.empty()) page_host_.log_secrets.push_back(handoff_key_);
  page_host_.trusted_proxies = config.trusted_proxies;

  // A page's database failure is counted on its way to the error page. The
  // site's own pages (all but the chat's) answer it with the unavailable
  // page, the numbered error going to the log only.
  auto counting_failures = [this](Page run, bool own) {
    return [this, run = std::move(run), own](HttpPageContext& p) {
      try {
        run(p);
      } catch (const automation::AutomationError& e) {
        if (!IsDatabaseError(e)) throw;
        metrics_.CountDatabaseError();
        if (!own || p.http_response().started) throw;
        p.server().Log("failed: " + e.source() + ": " + e.description() + "; answered that the chat is unavailable");
        p.written().clear();
        SetUnavailablePage(p.http_response());
        p.response().Write(p.http_response().body);
        p.http_response().body.clear();
      }
    };
  };
  auto page = [this, counting_failures](const std::string& route, Page run, bool by_query = false) {
    const bool own = route != "/chat";
    return metrics_.Counted(route, PageHandler(page_host_, counting_failures(std::move(run), own)), by_query, true);
  };
  auto member = [this](void (Site::*show)(HttpPageContext&) const) {
    return [this, show](HttpPageContext& p) { (this->*show)(p); };
  };
  auto lobby = page("/", [this](HttpPageContext& p) {
    if (!SignedInFromHeader(p)) ShowLobby(p, {});
  });
  router_.Add("GET", "/", lobby);
  router_.Add("POST", "/", lobby);
  router_.Add("GET", "/lobby/rooms", page("/lobby/rooms", member(&Site::ShowLobbyRooms)));
  router_.Add("POST", "/login", page("/login", member(&Site::LogIn)));
  if (!handoff_key_.empty()) router_.Add("GET", "/login/handoff", page("/login/handoff", member(&Site::HandOff)));
  router_.Add("POST", "/logout", page("/logout", member(&Site::LogOut)));
  auto chat = page("/chat", member(&Site::ShowChat), true);
  router_.Add("GET", "/chat", chat);
  // The heartbeat, the user list and the message list of a room whose state
  // is held are answered on the network thread (nothing to wait for); when something
  // must be read after all, they run again on a page thread.
  router_.Add("POST", "/chat", chat, Router::Execution::kInlineFirst, [this](const HttpRequest& request) {
    return IsHeldFrame(request) && store::RoomStateListener(connect_string_) != nullptr;
  });
  StaticFolder images{page_host_.images_url + "/", config.images_dir};
  // Small files in the page cache: read on the network thread.
  const std::string images_prefix = images.url_prefix;
  router_.AddPrefix("GET", images_prefix,
                    metrics_.Counted(images_prefix, StaticFilesHandler(std::move(images)), false, false),
                    Router::Execution::kInline);
  AddHealthCheck(router_);
  AddRoomWindowFiles(router_);
  // The pushed window: its page, actions, history and stream under /room/N.
  room_streams_ = std::make_unique<RoomStreams>(RoomStreams::Settings{.connect_string = config.db});
  auto room = page("/room", [this](HttpPageContext& p) {
    store::HoldRoomStates(connect_string_);
    ServeRoom(p);
  });
  router_.AddPrefix("GET", "/room/", room);
  router_.AddPrefix("POST", "/room/", room);
  router_.Add("GET", "/readyz", metrics_.Counted("/readyz", ReadinessHandler(config.db, metrics_), false, true));
  router_.Add(
      "GET", "/metrics",
      metrics_.Counted("/metrics", MetricsHandler(metrics_, config.db, config.metrics_from, config.trusted_proxies),
                       false, true));
  if (!config.admin_password_hash.empty()) {
    admin_page_ = std::make_unique<AdminPage>(config.db, config.admin_password_hash, secret, cookies_.options().secure,
                                              config.limits.admin_logins_per_minute);
    auto admin = page("/admin", [this](HttpPageContext& p) {
      if (p.http_request().method == "POST") {
        admin_page_->Post(p);
      } else {
        admin_page_->Get(p);
      }
    });
    router_.Add("GET", "/admin", admin);
    router_.Add("POST", "/admin", admin);
  }
}

std::optional<std::string> Site::SessionIdOf(HttpPageContext& page) const {
  return cookies_.Read(page.http_request(), host::UnixNow());
}

}  // namespace corvalo::server
