// One `corvalo serve` of the build for a bench run: its own folder, a
// configuration written by the bench, a fixed loopback port (kept across a
// restart, so that the proxy finds it again) and cores of its own. A fault
// run kills it (SIGKILL), stops it gracefully (SIGTERM) and starts it again.
#ifndef CORVALO_BENCH_SITE_CHAT_HOST_H_
#define CORVALO_BENCH_SITE_CHAT_HOST_H_

#include <cstdint>
#include <filesystem>
#include <string>

#include "site/child_process.h"

namespace corvalo::bench {

class ChatHost {
 public:
  // Writes the configuration (`config` is the whole file) into a new
  // folder; Start runs the server.
  ChatHost(const std::string& connect_string, const std::string& config, const std::string& cores);
  ~ChatHost();  // SIGTERM, then the folder goes
  ChatHost(const ChatHost&) = delete;
  ChatHost& operator=(const ChatHost&) = delete;

  // Starts the server and waits until it accepts; throws std::runtime_error
  // with its log when it ended or did not listen within 30 s.
  void Start();
  void Kill();       // SIGKILL: no goodbye to anyone
  void Terminate();  // SIGTERM, waiting for the graceful end

  uint16_t port() const { return port_; }
  int64_t ResidentBytes() const { return process_.ResidentBytes(); }
  double CpuSeconds() const { return process_.CpuSeconds(); }
  std::string log() const;

 private:
  std::filesystem::path directory_;
  std::string connect_string_;
  std::string cores_;
  uint16_t port_;
  ChildProcess process_;
};

// The text of GET /metrics of the host on `port`, "" when it did not answer.
std::string ReadMetrics(uint16_t port);
// The sum of every sample of `name` in a Prometheus text whose labels contain
// `label` ("" for all).
double SumOfSeries(const std::string& metrics, const std::string& name, const std::string& label = "");

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_CHAT_HOST_H_
