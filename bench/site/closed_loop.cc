/*
 * Drives each client from its own thread until a shared deadline, then merges what the threads
 * recorded. Thread i writes only to slot i of `each`, and the slots are read after the joins, so
 * no lock is needed.
 */
#include "site/closed_loop.h"

#include <chrono>
#include <thread>

namespace corvalo::bench {

ClosedLoopResult RunClosedLoop(std::vector<std::unique_ptr<Visitor>>& clients, double seconds,
                               const std::function<int(Visitor&)>& request) {
  using Clock = std::chrono::steady_clock;
  std::vector<ClosedLoopResult> each(clients.size());
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < clients.size(); ++i) {
    threads.emplace_back([&, i] {
      // The deadline is checked only before sending: a request under way at that moment is
      // finished and counted.
      while (Clock::now() < deadline) {
        const auto sent = Clock::now();
        int status = 0;
        try {
          status = request(*clients[i]);
        } catch (const std::exception&) {
          status = 0;  // the connection is lost; the client opens another at its next request
        }
        if (status == 200) {
          each[i].latency_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        } else {
          ++each[i].errors;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ClosedLoopResult all;
  // Taken after the joins, so the time includes those last requests and a rate computed from it is
  // not too high.
  all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (const ClosedLoopResult& one : each) {
    all.latency_ms.insert(all.latency_ms.end(), one.latency_ms.begin(), one.latency_ms.end());
    all.errors += one.errors;
  }
  return all;
}

}  // namespace corvalo::bench
