/*
 * Writes an nginx configuration from the site's shipped file, runs nginx on it as a child process
 * and returns once its port accepts connections. The constructor fills in the text step by step,
 * and each step throws if its text is missing. The configuration and logs share one temporary
 * folder, which the destructor removes after signalling nginx.
 */
#include "site/proxy.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace corvalo::bench {

namespace {

// A file that cannot be opened reads as empty, so a log not yet written adds nothing to an error
// message, and a missing configuration fails at the first ReplaceEvery.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces `name` everywhere; throws when the file has no such text, so that
// a change of the shipped file cannot go unnoticed by the bench.
void ReplaceEvery(std::string& text, const std::string& name, const std::string& value) {
  size_t found = 0;
  // Stepping on by the value's length skips the text just inserted, so a value that contains the
  // name is not replaced again.
  for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; at += value.size(), ++found) {
    text.replace(at, name.size(), value);
  }
  if (found == 0) throw std::runtime_error("docs/nginx-several-hosts.conf has no \"" + name + "\" any more");
}

}  // namespace

Proxy::Proxy(const std::vector<uint16_t>& host_ports, const std::string& cores, int connections_per_worker) {
  static int counter = 0;
  prefix_ = std::filesystem::temp_directory_path() /
            ("corvalo-bench-nginx-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(prefix_);
  std::string text = ReadWhole(std::filesystem::path(CORVALO_SOURCE_DIR) / "docs/nginx-several-hosts.conf");
  std::string servers;
  for (uint16_t port : host_ports) servers += "server 127.0.0.1:" + std::to_string(port) + ";\n    ";
  port_ = FreeLoopbackPort();
  const passwd* account = ::getpwuid(::geteuid());
  ReplaceEvery(text, "@USER@", account != nullptr ? account->pw_name : "root");
  ReplaceEvery(text, "@LISTEN@", "127.0.0.1:" + std::to_string(port_));
  ReplaceEvery(text, "@SERVERS@", servers);
  ReplaceEvery(text, "worker_processes 1;", "worker_processes " + std::to_string(std::max(1, CoreCount(cores))) + ";");
  ReplaceEvery(text, "worker_connections 1024;", "worker_connections " + std::to_string(connections_per_worker) + ";");
  const std::string config = (prefix_ / "nginx.conf").string();
  // The temporary stream closes at the end of this statement, so the file is complete before nginx
  // reads it.
  std::ofstream(config) << text;
  // "daemon off" keeps the nginx master as the direct child, so HasEnded and SIGTERM concern the
  // real server.
  process_.Start({"/usr/sbin/nginx", "-p", prefix_.string() + "/", "-c", config, "-g", "daemon off;"}, cores,
                 (prefix_ / "stderr.log").string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_)) {
    if (process_.HasEnded() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("nginx did not listen:\n" + ReadWhole(prefix_ / "stderr.log") +
                               ReadWhole(prefix_ / "error.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Proxy::~Proxy() {
  process_.Signal(SIGTERM);
  std::error_code ignored;
  std::filesystem::remove_all(prefix_, ignored);
}

}  // namespace corvalo::bench
