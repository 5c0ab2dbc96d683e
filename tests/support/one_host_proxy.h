// One `corvalo serve` of the build behind Debian's nginx terminating TLS,
// running docs/nginx-one-host.conf: the host on a free loopback port with the
// proxy trusted, nginx on two more (the plain-HTTP redirect and HTTPS), with a
// throw-away self-signed certificate for "localhost" made by `openssl req`.
// Everything is started by the test and stopped when the object goes.
//
// The site file of docs/ is run as it is, inside a minimal nginx.conf of the
// test's own, except for what a test run must change in a copy: the host's
// port, the listen addresses (loopback, the ports chosen; the IPv6 lines go)
// and the certificate's paths. A substitution that finds nothing to replace
// is an error, so the file and the test cannot drift apart.
//
// Fetch() sends one request over HTTPS with curl, which checks the
// certificate against the one made here.
#ifndef CORVALO_TESTS_SUPPORT_ONE_HOST_PROXY_H_
#define CORVALO_TESTS_SUPPORT_ONE_HOST_PROXY_H_

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation/ascii.h"
#include "support/server_process.h"
#include "support/several_hosts.h"

extern char** environ;

namespace corvalo::testing {

inline constexpr const char* kOpensslBinary = "/usr/bin/openssl";
inline constexpr const char* kCurlBinary = "/usr/bin/curl";

// One answer as curl saw it.
struct ProxiedReply {
  int status = 0;                                            // 0 when curl failed; `error` says why
  std::vector<std::pair<std::string, std::string>> headers;  // names folded to lower case
  std::string body;
  std::string error;

  // The first value of a header, "" without one.
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (key == name) values.push_back(value);
    }
    return values;
  }
};

namespace detail {

// Runs a command line through the shell; its stdout, and whether it exited 0.
inline std::pair<bool, std::string> Shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {false, "popen failed"};
  std::string output;
  std::array<char, 4096> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// curl -i output: the status line and headers of the last answer (after
// any "100 Continue"), then the body.
inline ProxiedReply ParseCurlOutput(const std::string& output) {
  ProxiedReply reply;
  size_t start = 0;
  for (;;) {
    const size_t end = output.find("\r\n\r\n", start);
    if (end == std::string::npos) {
      reply.error = "no header block in curl's output: " + output;
      return reply;
    }
    const std::string block = output.substr(start, end - start);
    start = end + 4;
    const size_t blank = block.find(' ');
    const int status = blank == std::string::npos ? 0 : std::atoi(block.c_str() + blank + 1);
    if (status == 100) continue;
    reply.status = status;
    size_t line = block.find("\r\n");
    while (line != std::string::npos) {
      const size_t next = block.find("\r\n", line + 2);
      const std::string field = block.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      const size_t colon = field.find(':');
      if (colon != std::string::npos) {
        reply.headers.emplace_back(automation::FoldCase(field.substr(0, colon)),
                                   std::string(automation::TrimBlanks(field.substr(colon + 1))));
      }
      line = next;
    }
    break;
  }
  reply.body = output.substr(start);
  return reply;
}

// Replaces every `from` with `to`; throws when there is none.
inline void Substitute(std::string& text, const std::string& from, const std::string& to) {
  if (text.find(from) == std::string::npos) {
    throw std::runtime_error("docs/nginx-one-host.conf no longer holds \"" + from + "\"; adjust the test");
  }
  ReplaceEvery(text, from, to);
}

}  // namespace detail

class OneHostProxy {
 public:
  // `config` is added to the host's [server] section (after its trusted
  // proxies); throws std::runtime_error naming what did not start.
  explicit OneHostProxy(const std::string& connect_string, const std::string& config = "") {
    for (const char* tool : {kNginxBinary, kOpensslBinary, kCurlBinary}) {
      if (::access(tool, X_OK) != 0) throw std::runtime_error(std::string("no ") + tool + ": tools/setup installs it");
    }
    host_ = std::make_unique<ServerProcess>(connect_string, "trusted_proxies = 127.0.0.1/32\n" + config,
                                            /*keep_log=*/true);
    static int counter = 0;
    prefix_ = std::filesystem::temp_directory_path() /
              ("corvalo-tls-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(prefix_);
    try {
      MakeCertificate();
      for (int attempt = 0; !StartProxy(detail::FreeLoopbackPort(), detail::FreeLoopbackPort()); ++attempt) {
        if (attempt == 4) throw std::runtime_error("nginx found no free ports:\n" + proxy_log());
      }
    } catch (...) {
      StopProxy();
      std::error_code ignored;
      std::filesystem::remove_all(prefix_, ignored);
      throw;
    }
  }
  ~OneHostProxy() {
    StopProxy();
    host_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(prefix_, ignored);
  }
  OneHostProxy(const OneHostProxy&) = delete;
  OneHostProxy& operator=(const OneHostProxy&) = delete;

  uint16_t host_port() const { return host_->port(); }
  uint16_t https_port() const { return https_port_; }
  uint16_t http_port() const { return http_port_; }
  std::string host_log() const { return host_->log(); }
  std::string proxy_log() const { return detail::NginxLog(prefix_); }

  // One request through the proxy's HTTPS port (or, with `plain`, its HTTP
  // port); `form` makes it a POST of those fields, `cookie` goes as the
  // Cookie header, `headers` ("Name: value") are sent as given, in order.
  // Redirects are not followed.
  ProxiedReply Fetch(const std::string& target, const std::string& cookie = "",
                     const std::vector<std::pair<std::string, std::string>>& form = {}, bool plain = false,
                     const std::vector<std::string>& headers = {}) const {
    const std::string authority = "localhost:" + std::to_string(plain ? http_port_ : https_port_);
    std::string command = std::string(kCurlBinary) + " -sS -i --max-time 20 --cacert " +
                          detail::Quoted((prefix_ / "cert.pem").string()) + " --resolve " + authority + ":127.0.0.1";
    if (!cookie.empty()) command += " -H " + detail::Quoted("Cookie: " + cookie);
    for (const std::string& header : headers) command += " -H " + detail::Quoted(header);
    for (const auto& [name, value] : form) command += " --data-urlencode " + detail::Quoted(name + "=" + value);
    command += " " + detail::Quoted((plain ? "http://" : "https://") + authority + target) + " 2>&1";
    auto [ok, output] = detail::Shell(command);
    if (!ok) {
      ProxiedReply failed;
      failed.error = "curl failed: " + output;
      return failed;
    }
    return detail::ParseCurlOutput(output);
  }

 private:
  void MakeCertificate() const {
    const std::string command = std::string(kOpensslBinary) +
                                " req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost"
                                " -addext subjectAltName=DNS:localhost -keyout " +
                                detail::Quoted((prefix_ / "key.pem").string()) + " -out " +
                                detail::Quoted((prefix_ / "cert.pem").string()) + " 2>&1";
    auto [ok, output] = detail::Shell(command);
    if (!ok) throw std::runtime_error("openssl could not make a certificate: " + output);
  }

  // The site of docs/, filled in for this run, inside the test's nginx.conf.
  // As root, the worker runs as root too: under the nobody account it could
  // not enter the private prefix.
  void WriteConfig(uint16_t http, uint16_t https) const {
    std::string site = detail::ReadWhole(std::filesystem::path(CORVALO_SOURCE_DIR) / "docs/nginx-one-host.conf");
    if (site.empty()) throw std::runtime_error("docs/nginx-one-host.conf cannot be read");
    detail::Substitute(site, "server 127.0.0.1:8080;", "server 127.0.0.1:" + std::to_string(host_port()) + ";");
    detail::Substitute(site, "listen [::]:80;", "");
    detail::Substitute(site, "listen [::]:443 ssl http2;", "");
    detail::Substitute(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(http) + ";");
    detail::Substitute(site, "listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(https) + " ssl http2;");
    detail::Substitute(site, "/etc/letsencrypt/live/chat.example.org/fullchain.pem", (prefix_ / "cert.pem").string());
    detail::Substitute(site, "/etc/letsencrypt/live/chat.example.org/privkey.pem", (prefix_ / "key.pem").string());
    std::ofstream(prefix_ / "site.conf") << site;

    const passwd* account = ::getpwuid(::geteuid());
    std::ofstream(prefix_ / "nginx.conf")
        << (::geteuid() == 0 ? std::string("user ") + (account != nullptr ? account->pw_name : "root") + ";\n" : "")
        << "worker_processes 1;\npid nginx.pid;\nerror_log error.log warn;\n"
           "events { worker_connections 256; }\n"
           "http {\n  access_log off;\n"
           "  client_body_temp_path client_body_temp;\n  proxy_temp_path proxy_temp;\n"
           "  fastcgi_temp_path fastcgi_temp;\n  uwsgi_temp_path uwsgi_temp;\n  scgi_temp_path scgi_temp;\n"
           "  include site.conf;\n}\n";
  }

  // True once nginx accepts on both ports; false when a port was taken.
  bool StartProxy(uint16_t http, uint16_t https) {
    WriteConfig(http, https);
    if (!detail::StartNginx(prefix_, (prefix_ / "nginx.conf").string(), {http, https}, nginx_pid_)) return false;
    http_port_ = http;
    https_port_ = https;
    return true;
  }

  void StopProxy() { detail::StopNginx(nginx_pid_); }

  std::unique_ptr<ServerProcess> host_;
  std::filesystem::path prefix_;
  pid_t nginx_pid_ = 0;
  uint16_t http_port_ = 0;
  uint16_t https_port_ = 0;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_ONE_HOST_PROXY_H_
