// A closed-loop rate: `clients` visitors on kept-alive connections, each
// sending its next request as soon as the last one is answered, for a fixed
// time. Measures one kind of request alone (/healthz, a sync frame with no
// news, a list load), where the windows' pattern mixes them.
#ifndef CORVALO_BENCH_SITE_CLOSED_LOOP_H_
#define CORVALO_BENCH_SITE_CLOSED_LOOP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/http_client.h"

namespace corvalo::bench {

struct ClosedLoopResult {
  std::vector<double> latency_ms;  // answers 200
  int64_t errors = 0;              // other answers and lost connections
  double seconds = 0;
};

using Visitor = corvalo::testing::HttpClient;

// Runs `request` (returning the status) on each client in a thread of its
// own for `seconds`.
ClosedLoopResult RunClosedLoop(std::vector<std::unique_ptr<Visitor>>& clients, double seconds,
                               const std::function<int(Visitor&)>& request);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_CLOSED_LOOP_H_
