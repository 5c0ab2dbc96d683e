// The configuration file of `corvalo serve` (INI).
//
//   [server]   listen, db, secret_file, secret, admin_password_hash,
//              images_dir, access_log, trusted_proxies, secure_cookies,
//              time_zone, metrics_from, handoff_key_file, trusted_user_header,
//              threads, database_sessions, hosts, frame_ancestors,
//              max_connections
//   [chat]     properties of the chat object, set by name on every page
//   [colors]   entries of the colour table
//   [icons]    chat icons: name = image file under the images folder
//   [limits]   messages, per_seconds, messages_per_address, logins_per_minute, admin_logins_per_minute, list_rows,
//              connections_per_address
//
// [chat], [colors] and [icons] are kept as ordered lists with the line of each entry, since
// they are checked only when applied, and an error then must name the line.
// A line longer than inih's buffer allows (198 characters in its default
// build) is an error, not a silent cut; ';' starts a comment at the start of
// a line or after a blank; a line may not start with a blank, which inih
// would otherwise glue to the value above.
#ifndef CORVALO_SERVER_CONFIG_CONFIG_H_
#define CORVALO_SERVER_CONFIG_CONFIG_H_

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http/trusted_proxies.h"

namespace corvalo::server {

// A configuration that cannot be used. what() is "FILE:LINE: reason" (or
// "FILE: reason" when no line is to blame).
class ConfigError : public std::runtime_error {
 public:
  ConfigError(const std::string& message, int line) : std::runtime_error(message), line_(line) {}
  int line() const { return line_; }  // 0 when the file as a whole failed

 private:
  int line_;
};

struct ConfigEntry {
  std::string name;
  std::string value;
  int line = 0;
};

// What visitors may do how often ([limits]). A count of 0 turns its limit off.
struct Limits {
  int32_t messages = 10;                 // messages one visitor may post...
  int32_t per_seconds = 10;              // ...in this many seconds, in all rooms
  int32_t messages_per_address = 30;     // ...and one client address under any names, on every host together
  int32_t logins_per_minute = 30;        // POST /login per client address, on every host together
  int32_t admin_logins_per_minute = 60;  // admin password checks of the whole site
  int32_t list_rows = 500;               // the newest events a list without paging shows
};

struct ServerConfig {
  std::string listen = "127.0.0.1:8080";
  std::string db = "sqlite3://db=corvalo.db";
  // Where db came from, for messages: "FILE:LINE: [server] db", "--db" or
  // "the default [server] db".
  std::string db_origin = "the default [server] db";
  std::string secret_file = "corvalo.secret";
  std::optional<std::string> secret;
  std::string admin_password_hash;  // empty: no administration page
  std::string images_dir;           // empty: the pictures built into the executable
  bool access_log = false;
  TrustedProxies trusted_proxies;        // none by default
  bool secure_cookies = false;           // Secure on every cookie, not only behind https
  std::string time_zone;                 // the zone dates are shown in ("Europe/Paris"); empty: the host's
  size_t connections_per_address = 256;  // open at once from one peer; trusted proxies are exempt
  // Who may read GET /metrics (the visitor's address as trusted_proxies give it).
  TrustedProxies metrics_from = *TrustedProxies::Parse("127.0.0.0/8, ::1");
  std::string handoff_key_file;     // the host site's key for /login/handoff; empty: no handoff
  std::string trusted_user_header;  // a header naming the visitor, from trusted_proxies only; empty: none
  // Threads that run pages (each holds at most one database session at a
  // time); 0: twice the CPUs the process may use.
  unsigned threads = 0;
  // Database sessions the host keeps open for reuse; 0: as many as threads.
  unsigned database_sessions = 0;
  // Hosts that share the database, this one included: the start check
  // weighs their sessions together against the server's max_connections.
  unsigned hosts = 1;
  // Who may show the site in a frame: the Content-Security-Policy's
  // frame-ancestors on every answer. The chat's own frames are the site's.
  std::string frame_ancestors = "'self'";
  // Connections served at once, all peers together; 0: as many as the
  // descriptor limit allows, less what the host keeps for itself.
  size_t max_connections = 0;
  std::vector<ConfigEntry> chat;
  std::vector<ConfigEntry> colors;
  std::vector<ConfigEntry> icons;
  Limits limits;
};

// Parses configuration text; `origin` names it in messages (the file name).
// Fails with ConfigError on an unknown section or [server] or [limits] key,
// such a key given twice, a bad value (listen, access_log, trusted_proxies,
// secure_cookies, time_zone: not a zone of the system's zone data,
// metrics_from; frame_ancestors: not a list of sources ('self', 'none',
// https://host); max_connections: not a whole number up to 10,000,000;
// threads, database_sessions and hosts: not a whole number
// from 1 to 10,000 (threads and database_sessions may also be 0, the
// default); a [limits] value that is not a whole number from 0 to
// 1,000,000, per_seconds and connections_per_address from 1), a line that is not a
// section, a "name = value" pair or a comment, or a line outside a section.
ServerConfig ParseConfig(std::string_view text, std::string_view origin);

// Reads and parses the file; a file that cannot be read is a ConfigError.
// A relative path the file gives (the file of a sqlite3:// db, secret_file,
// images_dir) is taken from the file's folder, so the file means the same
// whatever the working directory; the defaults stay relative to it.
ServerConfig LoadConfigFile(const std::string& path);

// The headers the host puts on every answer: nosniff, a same-origin
// Referrer-Policy, and a Content-Security-Policy of frame_ancestors alone
// (the chat window's frameset runs inline scripts, which a script policy
// would stop).
std::vector<std::pair<std::string, std::string>> AnswerHeaders(const ServerConfig& config);

// The threads and sessions one host runs with, the defaults filled in.
struct HostSizing {
  unsigned network_threads = 1;    // the event loop's: one per CPU
  unsigned page_threads = 2;       // threads, or twice the CPUs
  unsigned database_sessions = 2;  // kept open for reuse: database_sessions, or page_threads
  // The most sessions the host may hold at once: every page thread holds
  // one, and the pool keeps no more idle than database_sessions.
  unsigned most_sessions() const { return page_threads > database_sessions ? page_threads : database_sessions; }
};
// `cpus`: the CPUs the process may run on (UsableCpus()), at least 1.
HostSizing SizeHost(const ServerConfig& config, unsigned cpus);

// The CPUs this process may run on (its affinity mask, which a container or
// taskset narrows), not the machine's count; at least 1.
unsigned UsableCpus();

struct ListenAddress {
  std::string host;  // "127.0.0.1", "::1", "localhost"
  uint16_t port = 0;
};

// "HOST:PORT" or "[IPv6]:PORT"; port 0 asks for a free port. nullopt when
// malformed.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_CONFIG_CONFIG_H_
