#include "site/load_step.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace corvalo::bench {

double StepResult::WindowP99() const {
  std::vector<double> all;
  for (const auto& [kind, values] : report.latency_ms) {
    // Logins and entries belong to opening a window, not to its steady work, and would distort the
    // percentile.
    if (kind != "login" && kind != "entry") all.insert(all.end(), values.begin(), values.end());
  }
  return Percentile(all, 0.99);
}

double StepResult::PerSecond(double DatabaseCounts::*count) const {
  // The counters only matter as a difference: 1000 at the start and 4000 at the end of 30 s make
  // 100 per second. Without measured time the rate is 0.
  return report.measured_seconds > 0 ? (last.*count - first.*count) / report.measured_seconds : 0;
}

StepResult RunLoadStep(BenchSite& site, LoadOptions load, double seconds, double in_room_seconds, int processes) {
  load.port = site.door();
  load.rooms = site.rooms();
  StepResult step;
  SpreadLoad windows(load, processes);
  windows.Start();
  windows.WaitUntilEntered(load.windows / std::max(1, load.arrivals_per_second) + 120.0);
  const auto entered = std::chrono::steady_clock::now();
  // Every entry changed its room's presence, and each window of the room
  // reloads its user list: the entries have settled once no window has
  // reloaded it for two beats.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * load.refresh_ms));
  if (!windows.WaitUntilUserListsQuiet(std::chrono::milliseconds(2 * load.refresh_ms), 120.0)) {
    std::fprintf(stderr, "the user lists did not settle in 120 s: measuring anyway\n");
  }
  std::this_thread::sleep_until(entered + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(in_room_seconds)));
  step.first = site.Counts();
  windows.BeginMeasure();
  // On stderr at once, for a profiler to attach to the measured stretch.
  std::fprintf(stderr, "measuring %d windows for %.0f s\n", load.windows, seconds);
  std::map<std::string, int> waits;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& [what, count] : site.Waits()) waits[what] += count;
    ++step.samples;
    std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
  }
  windows.EndMeasure();
  step.last = site.Counts();
  windows.Stop();
  step.report = windows.Report();
  for (const auto& [what, count] : waits) step.waits[what] = count / static_cast<double>(std::max(1, step.samples));
  return step;
}

void PrintDatabase(const BenchSite& site, const StepResult& step) {
  std::printf("  hosts answered %.0f requests/s and sent %.0f statements/s (their /metrics)\n",
              step.PerSecond(&DatabaseCounts::requests), step.PerSecond(&DatabaseCounts::statements_sent));
  const double cores = step.PerSecond(&DatabaseCounts::host_cpu_seconds);
  const double requests = step.PerSecond(&DatabaseCounts::requests);
  std::printf("  hosts used %.2f cores, %.0f us of CPU per request\n", cores,
              requests > 0 ? cores / requests * 1e6 : 0);
  std::printf(
      "  hosts held %.0f connections at the end; %.0f idle ones closed at the ceiling (%.1f/s), %.0f refused at "
      "accept while measuring\n",
      step.last.connections_open, step.last.closed_idle - step.first.closed_idle,
      step.PerSecond(&DatabaseCounts::closed_idle), step.last.refused - step.first.refused);
  if (!site.on_postgresql()) return;
  std::printf("  database: %.0f statements/s (pg_stat_statements), %.0f commits/s, %.0f rows returned/s\n",
              step.PerSecond(&DatabaseCounts::statements), step.PerSecond(&DatabaseCounts::commits),
              step.PerSecond(&DatabaseCounts::rows_returned));
  std::printf("  active sessions by wait (pg_stat_activity), mean of %d samples:", step.samples);
  if (step.waits.empty()) std::printf(" none active at any sample");
  for (const auto& [what, mean] : step.waits) std::printf(" %s %.2f", what.c_str(), mean);
  std::printf("\n");
  std::printf("  heaviest statements since the site began (pg_stat_statements):\n");
  for (const std::string& line : site.HeaviestStatements(6)) std::printf("    %s\n", line.c_str());
}

}  // namespace corvalo::bench
