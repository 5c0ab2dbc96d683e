// The heartbeat's price against the health check's, in one run: closed-loop
// clients over keep-alive connections ask a running `corvalo serve` for
// /healthz, then for the synchronisation frame of a visitor present in a
// room where nothing changes (the common case), each for the same time at
// the same concurrency. Prints both rates and their ratio. Not a test.
//
//   corvalo_sync_rate --port 8080 [--clients 32] [--seconds 10 | --requests N]
//                     [--browser] [--phase both|healthz|sync]
//
// With --requests each phase makes that many requests in all, so that the
// server's instruction count per request can be read (perf stat), which the
// machine's other load does not change; --phase runs one of the two alone
// for that. With --browser every request carries a desktop browser's
// headers (bench/site/browser_headers.h), about 700 bytes, as a window's
// beats do; without, only the cookie and the form's type.
//
// The server must have room 1; each client logs in and enters it as a
// visitor of its own first.
#include <unistd.h>
#include <atomic>
#include <chrono>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "site/browser_headers.h"
#include "support/http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double per_second = 0;
  long errors = 0;
};

// Runs `request` on every client until `seconds` have passed or, with
// `requests` > 0, until that many were made in all.
Run Measure(std::vector<std::unique_ptr<corvalo::testing::HttpClient>>& clients, double seconds, long requests,
            const std::function<int(corvalo::testing::HttpClient&)>& request) {
  std::atomic<long> done{0};
  std::atomic<long> errors{0};
  std::atomic<long> started{0};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    threads.emplace_back([&, c = client.get()] {
      while (requests > 0 ? started++ < requests : Clock::now() < deadline) {
        if (request(*c) == 200) {
          ++done;
        } else {
          ++errors;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  return {static_cast<double>(done) / elapsed, errors};
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 8080;
  int count = 32;
  double seconds = 10;
  long requests = 0;
  bool browser = false;
  std::string phase = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--browser") {
      browser = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (flag == "--port") port = static_cast<uint16_t>(std::stoi(argv[i + 1]));
    if (flag == "--phase") phase = argv[i + 1];
    if (flag == "--clients") count = std::stoi(argv[i + 1]);
    if (flag == "--seconds") seconds = std::stod(argv[i + 1]);
    if (flag == "--requests") requests = std::stol(argv[i + 1]);
    ++i;
  }
  if (phase != "both" && phase != "healthz" && phase != "sync") {
    std::fprintf(stderr, "corvalo_sync_rate: --phase is both, healthz or sync\n");
    return 2;
  }
  std::vector<std::unique_ptr<corvalo::testing::HttpClient>> clients;
  std::string stamp;
  for (int i = 0; i < count; ++i) {
    auto client = std::make_unique<corvalo::testing::HttpClient>(port);
    client->Post("/login", {{"UserName", "rate" + std::to_string(i) + "_" + std::to_string(::getpid())}});
    if (client->Get("/chat?room=1").status != 200) {
      std::fprintf(stderr, "corvalo_sync_rate: visitor %d could not enter room 1\n", i);
      return 1;
    }
    if (browser) {
      corvalo::bench::RequestShape shape{corvalo::bench::Fetched::kFrame, true, false, false, "http://127.0.0.1/chat"};
      for (const auto& [name, value] : corvalo::bench::BrowserHeaders(shape, "127.0.0.1", "", 0)) {
        // The client sets these itself; its cookie is the visitor's own.
        if (name != "Host" && name != "Content-Length" && name != "Connection" && name != "Content-Type") {
          client->SetHeader(name, value);
        }
      }
    }
    clients.push_back(std::move(client));
  }
  // A first heartbeat gives the room's presence stamp; later ones carry it, so nothing is new.
  const std::string first =
      clients[0]->Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}}).body;
  const std::string key = "name='DATE_LASTEVENT' value='";
  const size_t at = first.find(key);
  if (at != std::string::npos) stamp = first.substr(at + key.size(), 19);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the stamp's second is over

  Run health;
  Run sync;
  if (phase != "sync") {
    health =
        Measure(clients, seconds, requests, [](corvalo::testing::HttpClient& c) { return c.Get("/healthz").status; });
  }
  if (phase != "healthz") {
    sync = Measure(clients, seconds, requests, [&](corvalo::testing::HttpClient& c) {
      return c
          .Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", "0"}, {"DATE_LASTEVENT", stamp}})
          .status;
    });
  }
  std::printf("clients %d, %s, %.0f s each\n", count, browser ? "a browser's headers" : "short headers", seconds);
  std::printf("/healthz     %10.0f /s  errors %ld\n", health.per_second, health.errors);
  std::printf("CHAT_SYNC    %10.0f /s  errors %ld\n", sync.per_second, sync.errors);
  std::printf("sync/healthz %10.2f\n", health.per_second > 0 ? sync.per_second / health.per_second : 0.0);
  return 0;
}
