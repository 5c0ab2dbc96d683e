/*
 * Turns INI text into a ServerConfig and derives from it what a host needs at start, such as
 * thread counts and answer headers. inih pulls the text line by line through ReadLine, where
 * Parser::CheckLine follows the section headers, and hands each name and value to OnEntry, which
 * has Parser::Entry check or store them for the current section. Both callbacks share one Parser,
 * so its line and section are those of the entry at hand. The first failure is kept in
 * Parser::error, ends the reading and is thrown by RunParser after inih returns.
 */
#include "server/config/config.h"

#include <ini.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "automation/ascii.h"
#include "host/time_zone.h"

namespace corvalo::server {
namespace {

using automation::EqualsIgnoringCase;

enum class Section { kNone, kServer, kChat, kColors, kIcons, kLimits };

constexpr int32_t kLargestLimit = 1'000'000;
constexpr unsigned kLargestCount = 10'000;  // threads, sessions, hosts
constexpr size_t kMostConnections = 10'000'000;

// What inih skips around names and values.
constexpr std::string_view kBlanks = " \t\r\v\f";

bool IsBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

// A source list of the Content-Security-Policy's frame-ancestors: 'self',
// 'none' alone, or schemes and hosts (https:, https://*.example.org:8443).
// Nothing that would end the directive or start another.
bool IsFrameAncestors(std::string_view value) {
  size_t sources = 0;
  bool none = false;
  while (!value.empty()) {
    const size_t blank = value.find_first_of(kBlanks);
    const std::string_view source = value.substr(0, blank);
    value = blank == std::string_view::npos ? std::string_view() : value.substr(blank + 1);
    if (source.empty()) continue;
    ++sources;
    if (source == "'none'") {
      none = true;
      continue;
    }
    if (source == "'self'") continue;
    for (char c : source) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && std::string_view("-._~*:/%").find(c) == std::string_view::npos) return false;
    }
  }
  // 'none' must be the only source: "'none' https:" counts two and is refused, as is a value of
  // blanks alone, which counts none.
  return sources != 0 && (!none || sources == 1);
}

// Takes the words in any case; everything else, the empty text included, gives nullopt, which
// Server reports as an error.
std::optional<bool> ParseBool(std::string_view text) {
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (EqualsIgnoringCase(text, yes)) return true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (EqualsIgnoringCase(text, no)) return false;
  }
  return std::nullopt;
}

// inih does the splitting of "name = value" and the comments; this state
// feeds it one line at a time, so it knows the line each entry comes from and
// can check section headers, which inih does not report.
struct Parser {
  std::string_view text;
  std::string origin;
  size_t pos = 0;
  int line = 0;
  Section section = Section::kNone;
  // Folded names seen so far. They expose a key given twice, and LoadConfigFile uses them to tell
  // a value given in the file from a default.
  std::set<std::string> server_keys;
  std::set<std::string> limit_keys;
  ServerConfig config;
  std::optional<ConfigError> error;

  // Keeps the first failure only and does not throw, since it runs inside inih's callbacks;
  // RunParser throws it later. Callers therefore go on after Fail unless they return themselves.
  void Fail(int at, const std::string& reason) {
    if (error) return;
    error.emplace(origin + ":" + std::to_string(at) + ": " + reason, at);
  }

  // Returns false when the line is refused.
  bool CheckLine(std::string_view raw) {
    // Only this local view loses the byte order mark; ReadLine still copies it into inih's buffer.
    if (line == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
    std::string_view content = automation::TrimBlanks(raw, kBlanks);
    // Blank lines leave here, before raw.front() is read, which needs at least one character. An
    // indented comment passes too, as the test for a leading blank comes after.
    if (content.empty() || content.front() == ';' || content.front() == '#') return true;
    if (IsBlank(raw.front())) {
      Fail(line, "a line may not begin with a blank");
      return false;
    }
    // inih judges whether the rest is a name and value; a line it cannot split comes back as the
    // result RunParser checks.
    if (content.front() != '[') return true;
    size_t close = content.find(']');
    if (close == std::string_view::npos) {
      Fail(line, "a section header needs a closing ']'");
      return false;
    }
    // "[ Chat ]" gives "Chat", which matches in any case. A section may be opened again later in
    // the file, and its entries then join the earlier ones.
    std::string_view name = automation::TrimBlanks(content.substr(1, close - 1), kBlanks);
    if (EqualsIgnoringCase(name, "server"))
      section = Section::kServer;
    else if (EqualsIgnoringCase(name, "chat"))
      section = Section::kChat;
    else if (EqualsIgnoringCase(name, "colors"))
      section = Section::kColors;
    else if (EqualsIgnoringCase(name, "icons"))
      section = Section::kIcons;
    else if (EqualsIgnoringCase(name, "limits"))
      section = Section::kLimits;
    else {
      Fail(line, "unknown section [" + std::string(name) +
                     "]; the sections are [server], [chat], [colors], [icons] and [limits]");
      return false;
    }
    return true;
  }

  // Some branches store a value even after Fail; that config never reaches a caller, because
  // RunParser throws. A new key needs a branch here and a place in the list of known keys at the
  // end.
  void Server(std::string_view key, std::string_view value) {
    const std::string folded = automation::FoldCase(key);
    if (!server_keys.insert(folded).second) {
      Fail(line, "[server] key '" + folded + "' is given twice");
      return;
    }
    ServerConfig& c = config;
    auto non_empty = [&](std::string& field) {
      if (value.empty()) Fail(line, "[server] " + folded + " may not be empty");
      field = value;
    };
    auto boolean = [&](bool& field) {
      std::optional<bool> on = ParseBool(value);
      if (!on) Fail(line, folded + " must be true or false, not '" + std::string(value) + "'");
      field = on.value_or(false);
    };
    // `example` is a network shown in the error.
    auto networks = [&](TrustedProxies& field, std::string_view example) {
      std::optional<TrustedProxies> parsed = TrustedProxies::Parse(value);
      if (!parsed) {
        Fail(line, folded + " must be IP addresses or networks (" + std::string(example) +
                       "), separated by commas, not '" + std::string(value) + "'");
      }
      field = parsed.value_or(TrustedProxies());
    };
    if (folded == "listen") {
      if (!ParseListenAddress(value)) {
        Fail(line, "listen must be HOST:PORT (or [IPv6]:PORT), not '" + std::string(value) + "'");
      }
      c.listen = value;
    } else if (folded == "db") {
      non_empty(c.db);
      c.db_origin = origin + ":" + std::to_string(line) + ": [server] db";
    } else if (folded == "secret_file") {
      non_empty(c.secret_file);
    } else if (folded == "secret") {
      // Even an empty value makes the optional hold something, so LoadSecret then complains of a
      // short secret instead of turning to the file.
      c.secret = std::string(value);
    } else if (folded == "admin_password_hash") {
      c.admin_password_hash = value;
    } else if (folded == "images_dir") {
      non_empty(c.images_dir);
    } else if (folded == "access_log") {
      boolean(c.access_log);
    } else if (folded == "trusted_proxies") {
      networks(c.trusted_proxies, "10.0.0.0/8");
    } else if (folded == "secure_cookies") {
      boolean(c.secure_cookies);
    } else if (folded == "time_zone") {
      if (!host::IsKnownTimeZone(value)) {
        Fail(line, "time_zone must name a zone of the system's zone data (Europe/Paris, UTC), not '" +
                       std::string(value) + "'");
      }
      c.time_zone = value;
    } else if (folded == "metrics_from") {
      networks(c.metrics_from, "127.0.0.0/8");
    } else if (folded == "handoff_key_file") {
      c.handoff_key_file = value;
    } else if (folded == "trusted_user_header") {
      c.trusted_user_header = value;
    } else if (folded == "frame_ancestors") {
      if (!IsFrameAncestors(value)) {
        Fail(line,
             "frame_ancestors must be 'self', 'none', or sources such as https://www.example.org, "
             "separated by blanks, not '" +
                 std::string(value) + "'");
      }
      c.frame_ancestors = value;
    } else if (folded == "max_connections") {
      std::optional<size_t> number = automation::ParseWholeNumber<size_t>(value);
      if (!number || *number > kMostConnections) {
        Fail(line, "max_connections must be a whole number from 0 to " + std::to_string(kMostConnections) + ", not '" +
                       std::string(value) + "'");
        return;
      }
      c.max_connections = *number;
    } else if (folded == "threads" || folded == "database_sessions" || folded == "hosts") {
      // 0 leaves threads and sessions to the CPUs; a site has at least one host.
      const unsigned least = folded == "hosts" ? 1 : 0;
      // Both bounds are included: "hosts = 1" and "threads = 10000" pass, "hosts = 0" and "threads
      // = 10001" do not.
      std::optional<unsigned> number = automation::ParseWholeNumber<unsigned>(value);
      if (!number || *number < least || *number > kLargestCount) {
        Fail(line, "[server] " + folded + " must be a whole number from " + std::to_string(least) + " to " +
                       std::to_string(kLargestCount) + ", not '" + std::string(value) + "'");
        return;
      }
      unsigned& field = folded == "threads" ? c.threads : folded == "hosts" ? c.hosts : c.database_sessions;
      field = *number;
    } else {
      Fail(line, "unknown [server] key '" + std::string(key) +
                     "'; known keys: listen, db, secret_file, secret, admin_password_hash, "
                     "images_dir, access_log, trusted_proxies, secure_cookies, time_zone, metrics_from, "
                     "handoff_key_file, trusted_user_header, threads, database_sessions, hosts, frame_ancestors, "
                     "max_connections");
    }
  }

  void Limit(std::string_view key, std::string_view value) {
    const std::string folded = automation::FoldCase(key);
    if (!limit_keys.insert(folded).second) {
      Fail(line, "[limits] key '" + folded + "' is given twice");
      return;
    }
    if (folded == "connections_per_address") {
      std::optional<size_t> number = automation::ParseWholeNumber<size_t>(value);
      if (!number || *number == 0) {
        Fail(line, "connections_per_address must be a whole number from 1 up, not '" + std::string(value) + "'");
        return;
      }
      config.connections_per_address = *number;
      return;
    }
    Limits& l = config.limits;
    // Maps the name to its field, so that one range check and one assignment serve them all;
    // nullptr marks an unknown key.
    int32_t* field = folded == "messages"                  ? &l.messages
                     : folded == "per_seconds"             ? &l.per_seconds
                     : folded == "messages_per_address"    ? &l.messages_per_address
                     : folded == "logins_per_minute"       ? &l.logins_per_minute
                     : folded == "admin_logins_per_minute" ? &l.admin_logins_per_minute
                     : folded == "list_rows"               ? &l.list_rows
                                                           : nullptr;
    if (field == nullptr) {
      Fail(line, "unknown [limits] key '" + std::string(key) +
                     "'; known keys: messages, per_seconds, messages_per_address, logins_per_minute, "
                     "admin_logins_per_minute, "
                     "list_rows, connections_per_address");
      return;
    }
    // A span of 0 seconds would give messages nothing to be counted over, so "per_seconds = 0"
    // fails, while "messages = 0" passes.
    const int32_t least = field == &l.per_seconds ? 1 : 0;
    std::optional<int32_t> number = automation::ParseWholeNumber<int32_t>(value);
    if (!number || *number < least || *number > kLargestLimit) {
      Fail(line, "[limits] " + folded + " must be a whole number from " + std::to_string(least) + " to " +
                     std::to_string(kLargestLimit) + ", not '" + std::string(value) + "'");
      return;
    }
    *field = *number;
  }

  void Entry(std::string_view key, std::string_view value) {
    switch (section) {
      case Section::kNone:
        Fail(line, "'" + std::string(key) + "' comes before any section");
        return;
      case Section::kServer:
        Server(key, value);
        return;
      case Section::kChat:
        config.chat.push_back({std::string(key), std::string(value), line});
        return;
      case Section::kColors:
        config.colors.push_back({std::string(key), std::string(value), line});
        return;
      case Section::kIcons:
        config.icons.push_back({std::string(key), std::string(value), line});
        return;
      case Section::kLimits:
        Limit(key, value);
        return;
    }
  }
};

// Stands in for fgets as inih's reader. nullptr means the end of the text as well as a refused
// line; RunParser tells them apart by Parser::error.
char* ReadLine(char* buffer, int size, void* stream) {
  Parser& p = *static_cast<Parser*>(stream);
  // Testing p.error here is what stops inih after OnEntry has refused an entry. Below 3 bytes the
  // buffer has no room for a character besides the line end and the NUL.
  if (p.error || p.pos >= p.text.size() || size < 3) return nullptr;
  size_t end = p.text.find('\n', p.pos);
  // In "a=1\nb=2" the first call finds the line end at 3 and goes on at 4; the second finds none,
  // takes the rest and leaves pos at 7, the size of the text.
  size_t next = end == std::string_view::npos ? p.text.size() : end + 1;
  std::string_view raw = p.text.substr(p.pos, (end == std::string_view::npos ? p.text.size() : end) - p.pos);
  p.pos = next;
  ++p.line;
  size_t room = static_cast<size_t>(size) - 2;  // the line end and the NUL
  if (raw.size() > room) {
    p.Fail(p.line, "line longer than " + std::to_string(room) + " characters");
    return nullptr;
  }
  // inih reads the buffer as a C string and would lose what follows a NUL.
  if (raw.find('\0') != std::string_view::npos) {
    p.Fail(p.line, "line holds a NUL character");
    return nullptr;
  }
  // Runs before inih sees the line, so the section is already set when its entries arrive in
  // OnEntry.
  if (!p.CheckLine(raw)) return nullptr;
  std::memcpy(buffer, raw.data(), raw.size());
  buffer[raw.size()] = '\n';
  buffer[raw.size() + 1] = '\0';
  return buffer;
}

// inih's own section argument goes unused, since CheckLine has set Parser::section. A null value
// counts as an empty one. Returning 0 reports failure to inih, and the next ReadLine ends the
// input.
int OnEntry(void* user, const char*, const char* name, const char* value) {
  Parser& p = *static_cast<Parser*>(user);
  p.Entry(name, value == nullptr ? "" : value);
  return p.error ? 0 : 1;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> AnswerHeaders(const ServerConfig& config) {
  return {{"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "same-origin"},
          {"Content-Security-Policy", "frame-ancestors " + config.frame_ancestors}};
}

// With 4 CPUs and nothing configured this gives 4 network threads, 8 page threads and 8 sessions;
// "threads = 3" gives 4, 3 and 3. Sessions are set last because they default to the page threads.
HostSizing SizeHost(const ServerConfig& config, unsigned cpus) {
  HostSizing sizing;
  sizing.network_threads = std::max(1u, cpus);
  sizing.page_threads = config.threads != 0 ? config.threads : 2 * sizing.network_threads;
  sizing.database_sessions = config.database_sessions != 0 ? config.database_sessions : sizing.page_threads;
  return sizing;
}

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A machine with more CPUs than the fixed set holds: count them all.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress address;
  size_t colon;
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    // "[::1]:8080" closes at 4 and needs its colon at 5; "[::1]" alone ends too early and is
    // refused, so a port must be given.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    address.host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    // The last colon splits host and port: "localhost:80" gives "localhost", while "::1:80" leaves
    // "::1", whose colons have it refused below.
    colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    address.host = text.substr(0, colon);
    if (address.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs brackets
  }
  if (address.host.empty()) return std::nullopt;
  std::string_view port = text.substr(colon + 1);
  std::optional<uint16_t> number = automation::ParseWholeNumber<uint16_t>(port);
  // uint16_t limits the port to 65535, and the length test refuses padded forms such as "000080".
  if (port.size() > 5 || !number) return std::nullopt;
  address.port = *number;
  return address;
}

namespace {

void RunParser(Parser& p) {
  int result = ini_parse_stream(&ReadLine, &p, &OnEntry, &p);
  // Checked before the result, because a refused entry also makes inih return a line number, and
  // the generic message below would hide the real reason.
  if (p.error) throw *p.error;
  if (result > 0) {
    throw ConfigError(
        p.origin + ":" + std::to_string(result) + ": expected a section header, 'name = value' or a comment", result);
  }
  if (result != 0) throw ConfigError(p.origin + ": cannot be parsed", 0);
}

// Joins a relative path to the folder: "/etc/corvalo" and "a.db" give "/etc/corvalo/a.db". The
// root is a case of its own to avoid "//a.db". An empty folder leaves the path relative to the
// working directory.
std::string FromFolder(const std::string& folder, const std::string& path) {
  if (path.empty() || path.front() == '/' || folder.empty()) return path;
  return folder == "/" ? "/" + path : folder + "/" + path;
}

// The database file of a sqlite3:// string ("db=FILE ..." or a bare FILE),
// taken from `folder`; SQLite's own names (":memory:", "file:" URIs) and
// other engines are left as they are.
std::string SqliteFromFolder(const std::string& folder, const std::string& connect) {
  constexpr std::string_view kScheme = "sqlite3://";
  if (!connect.starts_with(kScheme)) return connect;
  std::string rest = connect.substr(kScheme.size());
  auto keep = [](std::string_view file) { return file.empty() || file.front() == ':' || file.starts_with("file:"); };
  if (rest.find('=') == std::string::npos) {
    return keep(rest) ? connect : std::string(kScheme) + FromFolder(folder, rest);
  }
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = std::min(rest.find(' ', start), rest.size());
    std::string_view word = std::string_view(rest).substr(start, end - start);
    if (word.starts_with("db=") || word.starts_with("dbname=")) {
      // From "/etc/corvalo", "db=a.db timeout=5" has its value from 3 up to 7 and becomes
      // "db=/etc/corvalo/a.db timeout=5"; only the first db or dbname word is looked at.
      const size_t value = start + word.find('=') + 1;
      const std::string file = rest.substr(value, end - value);
      // keep is true for an empty name, so front() has a character to read. A quoted name stays as
      // written.
      if (!keep(file) && file.front() != '\'' && file.front() != '"') {
        rest.replace(value, end - value, FromFolder(folder, file));
      }
      // The replacement leaves word and end out of date, so the loop must stop here.
      break;
    }
    start = end + 1;
  }
  return std::string(kScheme) + rest;
}

}  // namespace

ServerConfig ParseConfig(std::string_view text, std::string_view origin) {
  Parser p;
  p.text = text;
  p.origin = origin;
  RunParser(p);
  return std::move(p.config);
}

ServerConfig LoadConfigFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigError(path + ": cannot be opened", 0);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file is no error: inserting nothing sets a flag on text, not on in, and parsing then
  // gives the defaults.
  if (in.bad()) throw ConfigError(path + ": cannot be read", 0);
  const std::string contents = text.str();
  Parser p;
  p.text = contents;
  p.origin = path;
  RunParser(p);
  const size_t slash = path.rfind('/');
  // "/etc/corvalo/a.ini" gives "/etc/corvalo", "/a.ini" gives "/", and a bare "a.ini" gives an
  // empty folder, which leaves paths alone.
  const std::string folder = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  ServerConfig& c = p.config;
  if (p.server_keys.count("db")) c.db = SqliteFromFolder(folder, c.db);
  if (p.server_keys.count("secret_file")) c.secret_file = FromFolder(folder, c.secret_file);
  if (p.server_keys.count("images_dir")) c.images_dir = FromFolder(folder, c.images_dir);
  // c is a reference into p, so without the move the return would copy the whole configuration.
  return std::move(c);
}

}  // namespace corvalo::server
