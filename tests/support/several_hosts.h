// One site on several hosts: three `corvalo serve` of the build on one
// PostgreSQL schema, each on a free loopback port with the same
// configuration, and Debian's nginx in front of them on a port of its own,
// running docs/nginx-several-hosts.conf (round robin, no stickiness,
// keep-alive connections to the hosts). Everything is started by the test and
// stopped when the objects go.
//
// Derive a fixture from SeveralHostsTest and instantiate it with
// CORVALO_INSTANTIATE_SEVERAL_HOSTS_TEST(Fixture): its tests run on a fresh
// schema of the server named by CORVALO_TEST_PG (tools/with-postgres), their
// names ending in "/postgresql". Without that server or without nginx they
// fail: this suite never skips.
//
// A SiteVisitor is one visitor's browser: one cookie, and each step sent
// through the door the test chooses, a host directly or the proxy.
#ifndef CORVALO_TESTS_SUPPORT_SEVERAL_HOSTS_H_
#define CORVALO_TESTS_SUPPORT_SEVERAL_HOSTS_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/html_forms.h"
#include "support/http_client.h"
#include "support/server_process.h"
#include "support/test_database.h"

extern char** environ;

namespace corvalo::testing {

inline constexpr const char* kNginxBinary = "/usr/sbin/nginx";

namespace detail {

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void ReplaceEvery(std::string& text, const std::string& name, const std::string& value) {
  for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size()) {
    text.replace(at, name.size(), value);
  }
}

// A loopback port free right now. nginx cannot be told to pick one itself,
// so another process may take it before nginx binds; the caller tries again.
inline uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

inline bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// nginx's error log and what it wrote before it read its configuration.
inline std::string NginxLog(const std::filesystem::path& prefix) {
  return ReadWhole(prefix / "stderr.log") + ReadWhole(prefix / "error.log");
}

// Starts nginx in the foreground under `prefix` with the configuration file
// `config_path`, its stderr in prefix/stderr.log, and waits until it accepts
// on every port of `ports`: true, with `pid` its process. False when it ended
// because a port was taken; throws when it ended for another reason or did
// not listen within 10 s.
inline bool StartNginx(const std::filesystem::path& prefix, const std::string& config_path,
                       std::initializer_list<uint16_t> ports, pid_t& pid) {
  const std::string stderr_path = (prefix / "stderr.log").string();
  const std::string prefix_text = prefix.string() + "/";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {kNginxBinary,        "-p", prefix_text.c_str(), "-c",
                        config_path.c_str(), "-g", "daemon off;",       nullptr};
  const int spawned = posix_spawn(&pid, kNginxBinary, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid = 0;
    throw std::runtime_error(std::string("cannot start ") + kNginxBinary);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = 0;
      const std::string log = NginxLog(prefix);
      if (log.find("Address already in use") != std::string::npos) return false;
      throw std::runtime_error("nginx ended at its start:\n" + log);
    }
    bool all = true;
    for (uint16_t port : ports) all = all && Accepts(port);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("nginx did not listen within 10 s:\n" + NginxLog(prefix));
}

// Stops the nginx StartNginx started (a fast shutdown: the master stops its
// workers) and waits for it.
inline void StopNginx(pid_t& pid) {
  if (pid == 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = 0;
}

}  // namespace detail

class SeveralHosts {
 public:
  static constexpr size_t kHostCount = 3;
  // The door of the proxy, after those of the hosts (0 .. kHostCount-1).
  static constexpr size_t kProxy = kHostCount;

  // Starts the hosts on `connect_string`, one after the other, so the first
  // creates the tables, then nginx in front of them. Every host gets the same
  // configuration: ServerProcess's [server] section (whose `secret` all of
  // them share, so each verifies the cookies and tokens another signed), with
  // the proxy trusted and the access log on, followed by `config`. Throws
  // std::runtime_error naming what did not start, with nginx's own words.
  explicit SeveralHosts(const std::string& connect_string, const std::string& config = "") {
    if (::access(kNginxBinary, X_OK) != 0) {
      throw std::runtime_error(std::string("no nginx at ") + kNginxBinary + ": tools/setup installs it");
    }
    const std::string host_config = "trusted_proxies = 127.0.0.1/32\naccess_log = true\n" + config;
    for (size_t i = 0; i < kHostCount; ++i) {
      hosts_.push_back(std::make_unique<ServerProcess>(connect_string, host_config, /*keep_log=*/true));
    }
    static int counter = 0;
    prefix_ = std::filesystem::temp_directory_path() /
              ("corvalo-nginx-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(prefix_);
    try {
      // Another process may take the chosen port first; then a new one.
      for (int attempt = 0; !StartProxy(detail::FreeLoopbackPort()); ++attempt) {
        if (attempt == 4) throw std::runtime_error("nginx found no free port:\n" + proxy_log());
      }
    } catch (...) {
      StopProxy();
      std::error_code ignored;
      std::filesystem::remove_all(prefix_, ignored);
      throw;
    }
  }
  ~SeveralHosts() {
    StopProxy();
    hosts_.clear();
    std::error_code ignored;
    std::filesystem::remove_all(prefix_, ignored);
  }
  SeveralHosts(const SeveralHosts&) = delete;
  SeveralHosts& operator=(const SeveralHosts&) = delete;

  uint16_t host_port(size_t host) const { return hosts_.at(host)->port(); }
  uint16_t proxy_port() const { return proxy_port_; }
  // The port of a door: a host's, or the proxy's for kProxy.
  uint16_t port(size_t door) const { return door == kProxy ? proxy_port_ : host_port(door); }

  // How many requests a host has answered so far, from its access log.
  size_t RequestsAnswered(size_t host) const {
    const std::string log = hosts_.at(host)->log();
    size_t count = 0;
    for (size_t at = 0; (at = log.find("]: access ", at)) != std::string::npos; ++at) ++count;
    return count;
  }
  // What a host wrote to stderr so far.
  std::string host_log(size_t host) const { return hosts_.at(host)->log(); }
  // nginx's error log and what it wrote before it read its configuration.
  std::string proxy_log() const { return detail::NginxLog(prefix_); }

 private:
  // The configuration of docs/, filled in for this run. As root, the worker
  // runs as root too: under the nobody account nginx would otherwise choose,
  // it could not enter the private prefix.
  std::string ProxyConfig(uint16_t port) const {
    std::string text = detail::ReadWhole(std::filesystem::path(CORVALO_SOURCE_DIR) / "docs/nginx-several-hosts.conf");
    if (text.empty()) throw std::runtime_error("docs/nginx-several-hosts.conf cannot be read");
    std::string servers;
    for (size_t i = 0; i < kHostCount; ++i) {
      if (i > 0) servers += "\n    ";
      servers += "server 127.0.0.1:" + std::to_string(host_port(i)) + ";";
    }
    const passwd* account = ::getpwuid(::geteuid());
    detail::ReplaceEvery(text, "@USER@", account != nullptr ? account->pw_name : "root");
    detail::ReplaceEvery(text, "@LISTEN@", "127.0.0.1:" + std::to_string(port));
    detail::ReplaceEvery(text, "@SERVERS@", servers);
    return text;
  }

  // True once nginx accepts connections on `port`; false when it ended
  // because the port was taken. Throws when it ended for another reason.
  bool StartProxy(uint16_t port) {
    const std::string config_path = (prefix_ / "nginx.conf").string();
    std::ofstream(config_path) << ProxyConfig(port);
    if (!detail::StartNginx(prefix_, config_path, {port}, nginx_pid_)) return false;
    proxy_port_ = port;
    return true;
  }

  void StopProxy() { detail::StopNginx(nginx_pid_); }

  std::vector<std::unique_ptr<ServerProcess>> hosts_;
  std::filesystem::path prefix_;
  pid_t nginx_pid_ = 0;
  uint16_t proxy_port_ = 0;
};

// A visitor's browser on the site: one session cookie, kept whichever door
// set it, and a kept-alive connection through each door, opened on first use.
// Sends the Host a browser sends: the door's address and port.
class SiteVisitor {
 public:
  explicit SiteVisitor(const SeveralHosts& site) : site_(site) {}

  HttpReply Get(size_t door, const std::string& target) { return Keep(Door(door).Get(target)); }
  HttpReply Post(size_t door, const std::string& target, const FormFields& form) {
    return Keep(Door(door).Post(target, form));
  }
  // Posts the named form of an answer on, as its page script does.
  HttpReply Relay(size_t door, const HttpReply& answer, const std::string& form) {
    const FormFields fields = FieldsOf(answer.body, form);
    EXPECT_FALSE(fields.empty()) << "no form " << form << " in " << answer.body;
    return Post(door, "/chat", fields);
  }
  // Sends the header with every later request through every door; an empty
  // value stops sending it.
  void SetHeader(const std::string& name, const std::string& value) {
    std::erase_if(headers_, [&](const auto& header) { return header.first == name; });
    if (!value.empty()) headers_.emplace_back(name, value);
    for (auto& [door, client] : doors_) client->SetHeader(name, value);
  }
  bool has_session() const { return !cookie_.empty() && cookie_.back() != '='; }

 private:
  HttpClient& Door(size_t door) {
    for (auto& [number, client] : doors_) {
      if (number == door) return *client;
    }
    auto client = std::make_unique<HttpClient>(site_.port(door));
    client->SetHeader("Host", "127.0.0.1:" + std::to_string(site_.port(door)));
    for (const auto& [name, value] : headers_) client->SetHeader(name, value);
    if (!cookie_.empty()) client->SetHeader("Cookie", cookie_);
    doors_.emplace_back(door, std::move(client));
    return *doors_.back().second;
  }

  // A cookie one door set goes with the requests through all of them; a
  // cleared one is sent empty, which no host takes for a session.
  HttpReply Keep(HttpReply reply) {
    for (const std::string& value : reply.set_cookies) cookie_ = value.substr(0, value.find(';'));
    if (!reply.set_cookies.empty()) {
      for (auto& [door, client] : doors_) client->SetHeader("Cookie", cookie_);
    }
    return reply;
  }

  const SeveralHosts& site_;
  std::vector<std::pair<size_t, std::unique_ptr<HttpClient>>> doors_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string cookie_;  // "name=value", as the Cookie header carries it
};

// The fixture: a fresh PostgreSQL schema (DatabaseTest) and, once a test
// calls StartSite, the site on it, stopped before the schema is dropped.
class SeveralHostsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    if (::access(kNginxBinary, X_OK) != 0) {
      GTEST_FAIL() << "no nginx at " << kNginxBinary << ": tools/setup installs it (apt-get install nginx)";
    }
  }
  void TearDown() override {
    site_.reset();
    DatabaseTest::TearDown();
  }
  SeveralHosts& StartSite(const std::string& config = "") {
    site_.reset();
    site_ = std::make_unique<SeveralHosts>(connect_string(), config);
    return *site_;
  }
  SeveralHosts& site() { return *site_; }

 private:
  std::unique_ptr<SeveralHosts> site_;
};

}  // namespace corvalo::testing

#define CORVALO_INSTANTIATE_SEVERAL_HOSTS_TEST(fixture)                                             \
  INSTANTIATE_TEST_SUITE_P(Engines, fixture, ::testing::Values(::corvalo::db::Engine::kPostgresql), \
                           ::corvalo::testing::EngineParamName())

#endif  // CORVALO_TESTS_SUPPORT_SEVERAL_HOSTS_H_
