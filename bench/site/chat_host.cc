/*
 * Runs one chat server as a child process out of a temporary folder and reads its figures from
 * outside. The constructor fixes folder, configuration and port, so Start can be called again
 * after Kill or Terminate and finds all three unchanged. Log text and socket counts come from the
 * folder and from /proc, while ReadMetrics and SumOfSeries fetch and add up the server's own
 * samples.
 */
#include "site/chat_host.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/http_client.h"

namespace corvalo::bench {

ChatHost::ChatHost(const std::string& connect_string, const std::string& config, const std::string& cores)
    : connect_string_(connect_string), cores_(cores), port_(FreeLoopbackPort()) {
  static int counter = 0;
  directory_ = std::filesystem::temp_directory_path() /
               ("corvalo-bench-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(directory_);
  std::ofstream(directory_ / "corvalo.ini") << config;
}

ChatHost::~ChatHost() {
  // The server must be gone before its folder is removed, since its log is written there. The
  // error code overload keeps a failed removal from throwing out of the destructor.
  Terminate();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void ChatHost::Start() {
  const std::string config = (directory_ / "corvalo.ini").string();
  // The folder is the working directory: a secret file the server makes stays in it.
  process_.Start({"/usr/bin/env", "-C", directory_.string(), CORVALO_BINARY, "serve", "--config", config, "--listen",
                  "127.0.0.1:" + std::to_string(port_), "--db", connect_string_},
                 cores_, (directory_ / "serve.log").string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Asked on each turn so that a server that fails early is reported at once with its log, not
    // after 30 s.
    if (process_.HasEnded()) throw std::runtime_error("corvalo serve ended at its start:\n" + log());
    if (Accepts(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("corvalo serve did not listen within 30 s:\n" + log());
}

void ChatHost::Kill() { process_.Signal(SIGKILL); }
void ChatHost::Terminate() { process_.Signal(SIGTERM); }

int ChatHost::OpenConnections() const {
  int sockets = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(process_.pid()) + "/fd", error)) {
    std::error_code unreadable;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable && target.string().rfind("socket:", 0) == 0) ++sockets;
  }
  // One socket is taken off for the listener, so 5 socket links give 4; the others count whatever
  // their peer. With no process the listing fails, and max turns -1 into 0.
  return std::max(0, sockets - 1);
}

std::string ChatHost::log() const {
  std::ifstream in(directory_ / "serve.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadMetrics(uint16_t port) {
  try {
    corvalo::testing::HttpClient client(port);
    const corvalo::testing::HttpReply reply = client.Get("/metrics", "corvalo-bench");
    return reply.status == 200 ? reply.body : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// The label is matched as plain text anywhere in the line: for x{code="200"} 7 and x{code="404"} 2
// the sum is 9 without a label and 7 with code="200". Empty text, as from a host that did not
// answer, gives 0.
double SumOfSeries(const std::string& metrics, const std::string& name, const std::string& label) {
  double sum = 0;
  std::istringstream lines(metrics);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name, 0) != 0) continue;
    const char after = line.size() > name.size() ? line[name.size()] : '\0';
    if (after != '{' && after != ' ') continue;  // another series whose name starts alike
    if (!label.empty() && line.find(label) == std::string::npos) continue;
    sum += std::stod(line.substr(line.rfind(' ') + 1));
  }
  return sum;
}

}  // namespace corvalo::bench
