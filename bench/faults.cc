// The site under faults: windows beating and talking through one host, or
// three behind the proxy, on PostgreSQL, while one fault strikes per run: a
// host killed (SIGKILL, started again after a pause), a host restarted
// gracefully (SIGTERM, then started again), or the database stopped for a
// while and started again. Each run reports the acknowledged saves the
// database lost (must be 0), the windows that never had a good beat again
// after the fault was over (must be 0), the errors by kind, and how long the
// windows took to beat again. Not a test: see bench/README.md.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "site/bench_site.h"
#include "site/flags.h"

namespace {

using namespace corvalo::bench;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

struct Plan {
  int windows = 1000;
  int refresh_ms = 2000;
  int threads = 4;
  int arrivals = 1000;
  double before = 15;    // load before the fault
  double after = 30;     // load after it is over
  double host_down = 5;  // a killed host's pause before it starts again
  double db_down = 10;   // the database's stop
  std::string server_cores;
  int cores_per_host = 0;
  std::string proxy_cores;
};

// Strikes the fault; returns when it is over (the host or the database answers again).
void Strike(const std::string& fault, BenchSite& site, PostgresCluster& cluster, const Plan& plan) {
  ChatHost& victim = site.host(0);
  if (fault == "kill") {
    victim.Kill();
    Sleep(plan.host_down);
    victim.Start();
  } else if (fault == "restart") {
    victim.Terminate();
    victim.Start();
  } else if (fault == "dbstop") {
    cluster.Stop();
    Sleep(plan.db_down);
    cluster.Start();
  } else {
    throw std::invalid_argument("unknown fault " + fault + " (kill, restart, dbstop)");
  }
}

// Returns true when nothing was lost and every window beats again.
bool Run(PostgresCluster& cluster, int hosts, const std::string& fault, const Plan& plan, int number) {
  SiteOptions options;
  options.cluster = &cluster;
  options.host_cores = SplitCores(plan.server_cores, hosts, plan.cores_per_host);
  options.proxy_cores = plan.proxy_cores;
  options.rooms = std::max(1, plan.windows / 100);
  options.refresh_ms = plan.refresh_ms;
  options.windows = plan.windows;
  BenchSite site("fault_" + std::to_string(number), options);
  LoadOptions load_options;
  load_options.port = site.door();
  load_options.rooms = site.rooms();
  load_options.windows = plan.windows;
  load_options.refresh_ms = plan.refresh_ms;
  load_options.threads = plan.threads;
  load_options.arrivals_per_second = plan.arrivals;
  WindowLoad load(load_options);
  load.Start();
  const int entered = load.WaitUntilEntered(plan.windows / std::max(1, plan.arrivals) + 120.0);
  Sleep(2 * plan.refresh_ms / 1000.0);
  load.BeginMeasure();
  Sleep(plan.before);
  const auto struck = std::chrono::steady_clock::now();
  Strike(fault, site, cluster, plan);
  const double outage = std::chrono::duration<double>(std::chrono::steady_clock::now() - struck).count();
  load.MarkFaultOver();
  Sleep(plan.after);
  load.EndMeasure();
  load.Stop();
  LoadReport report = load.Report();
  const std::vector<SavedMessage> missing = site.Missing(report.acknowledged);

  std::printf("fault %s, %d host%s%s, %d windows (%d entered) in %zu rooms, fault over after %.1f s, %.0f s after it\n",
              fault.c_str(), hosts, hosts > 1 ? "s" : "", hosts > 1 ? " behind nginx" : "", plan.windows, entered,
              site.rooms().size(), outage, plan.after);
  std::printf("  lost acknowledged saves: %zu of %zu\n", missing.size(), report.acknowledged.size());
  for (size_t i = 0; i < missing.size() && i < 10; ++i) std::printf("    missing %s\n", missing[i].text().c_str());
  std::printf("  windows that stopped beating: %d of %d\n", report.stopped, report.entered);
  const double p50 = Percentile(report.recovery_ms, 0.5);  // sorts them
  std::printf("  back to beating after the fault: p50 %.0f ms, p99 %.0f ms, last %.0f ms\n", p50,
              Percentile(report.recovery_ms, 0.99), report.recovery_ms.empty() ? 0.0 : report.recovery_ms.back());
  PrintReport(report);
  std::fflush(stdout);
  return missing.empty() && report.stopped == 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Flags flags(argc, argv,
                      {{"hosts", "1,3"},
                       {"faults", "kill,restart,dbstop"},
                       {"visitors", "1000"},
                       {"refresh-ms", "2000"},
                       {"before", "15"},
                       {"after", "30"},
                       {"host-down", "5"},
                       {"db-down", "10"},
                       {"server-cores", "0-3"},
                       {"cores-per-host", "0"},
                       {"proxy-cores", "11-12"},
                       {"load-cores", "4-7"},
                       {"db-cores", "8-10"},
                       {"load-threads", "4"},
                       {"arrivals-per-second", "1000"}});
    Plan plan;
    plan.windows = flags.Number("visitors");
    plan.refresh_ms = flags.Number("refresh-ms");
    plan.before = flags.Number("before");
    plan.after = flags.Number("after");
    plan.host_down = flags.Number("host-down");
    plan.db_down = flags.Number("db-down");
    plan.server_cores = flags.Text("server-cores");
    plan.cores_per_host = flags.Number("cores-per-host");
    plan.proxy_cores = flags.Text("proxy-cores");
    plan.threads = flags.Number("load-threads");
    plan.arrivals = flags.Number("arrivals-per-second");
    std::printf("corvalo_faults %s\n", flags.Summary().c_str());
    RaiseOpenFileLimit(1 << 18);
    PinThisProcess(flags.Text("load-cores"));
    PostgresCluster cluster(flags.Text("db-cores"));
    bool sound = true;
    int number = 0;
    for (int hosts : flags.Numbers("hosts")) {
      for (const std::string& fault : flags.Words("faults"))
        sound = Run(cluster, hosts, fault, plan, number++) && sound;
    }
    std::printf("%s\n", sound ? "every run: 0 lost, 0 stopped" : "some run lost saves or stopped windows");
    return sound ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << "corvalo_faults: " << e.what() << '\n';
    return 1;
  }
}
