// One host against three behind the proxy, on one PostgreSQL with cores of
// its own: the window count rises step by step until one host's p99 (every
// window request together) passes the limit or an error shows, then from
// that count until three hosts do; then three hosts at the most they held
// (or, holding nothing, at what one host held) while one of them is killed
// (SIGKILL, started again); --kill-at N runs only that kill, under N windows. Each step reports its
// latencies and the database's own counts and waits. Not a test: see
// bench/README.md.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "site/cores.h"
#include "site/fault_run.h"
#include "site/flags.h"
#include "site/load_step.h"

namespace {

using namespace corvalo::bench;

struct Plan {
  PostgresCluster* cluster = nullptr;
  LoadOptions load;
  std::string server_cores;
  int cores_per_host = 1;
  std::string proxy_cores;
  double seconds = 20;
  double p99_limit_ms = 100;
  int start = 250;
  double step = 1.5;
  int most = 20000;
};

struct Held {
  int held = 0;    // the most windows held under the limit with 0 errors; 0: none
  int passed = 0;  // the first count that passed it; 0: none up to the most
};

bool Holds(const Plan& plan, int hosts, int windows, int number) {
  SiteOptions options;
  options.cluster = plan.cluster;
  options.host_cores = SplitCores(plan.server_cores, hosts, plan.cores_per_host);
  options.proxy_cores = plan.proxy_cores;
  options.rooms = std::max(1, windows / 100);
  options.refresh_ms = plan.load.refresh_ms;
  options.windows = windows;
  BenchSite site("scale_" + std::to_string(number), options);
  LoadOptions load = plan.load;
  load.windows = windows;
  StepResult step = RunLoadStep(site, load, plan.seconds);
  const double p99 = step.WindowP99();
  const int64_t errors = step.report.errors_total();
  const bool holds = p99 < plan.p99_limit_ms && errors == 0 && step.report.entered == windows;
  std::string cores;
  for (const std::string& one : options.host_cores) cores += (cores.empty() ? "" : " | ") + one;
  std::printf("%d host%s on cores %s, %d windows in %zu rooms: window p99 %.1f ms, %lld errors, %d entered: %s\n",
              hosts, hosts > 1 ? "s" : "", cores.c_str(), windows, site.rooms().size(), p99,
              static_cast<long long>(errors), step.report.entered, holds ? "holds" : "passes the limit");
  PrintReport(step.report);
  PrintDatabase(site, step);
  std::fflush(stdout);
  return holds;
}

// Steps up from `from` until a count does not hold.
Held Climb(const Plan& plan, int hosts, int from, int& number) {
  Held result;
  for (int windows = from; windows <= plan.most;
       windows = std::max(windows + 1, static_cast<int>(std::lround(windows * plan.step)))) {
    if (!Holds(plan, hosts, windows, number++)) {
      result.passed = windows;
      return result;
    }
    result.held = windows;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Flags flags(argc, argv,
                      {{"start", "250"},
                       {"step", "1.5"},
                       {"most", "20000"},
                       {"seconds", "20"},
                       {"p99-ms", "100"},
                       {"refresh-ms", "2000"},
                       {"server-cores", "0-3"},
                       {"cores-per-host", "1"},
                       {"proxy-cores", "11-12"},
                       {"load-cores", "4-7"},
                       {"db-cores", "8-10"},
                       {"load-threads", "4"},
                       {"arrivals-per-second", "200"},
                       {"kill", "yes"},
                       {"kill-at", "0"}});
    std::printf("corvalo_scale_out %s\n", flags.Summary().c_str());
    RaiseOpenFileLimit(1 << 18);
    PinThisProcess(flags.Text("load-cores"));
    PostgresCluster cluster(flags.Text("db-cores"));
    Plan plan;
    plan.cluster = &cluster;
    plan.load.refresh_ms = flags.Number("refresh-ms");
    plan.load.threads = flags.Number("load-threads");
    plan.load.arrivals_per_second = flags.Number("arrivals-per-second");
    plan.server_cores = flags.Text("server-cores");
    plan.cores_per_host = flags.Number("cores-per-host");
    plan.proxy_cores = flags.Text("proxy-cores");
    plan.seconds = flags.Number("seconds");
    plan.p99_limit_ms = flags.Number("p99-ms");
    plan.start = flags.Number("start");
    plan.step = std::stod(flags.Text("step"));
    plan.most = flags.Number("most");
    if (plan.step <= 1) throw std::invalid_argument("--step must be above 1");

    // Three hosts are killed under the most they held; when they held nothing
    // under the limit, under what one host held.
    int kill_at = flags.Number("kill-at");
    if (kill_at == 0) {
      int number = 0;
      const Held one = Climb(plan, 1, plan.start, number);
      if (one.passed == 0) {
        std::printf("one host held %d windows, the most asked for: raise --most\n", one.held);
        return 0;
      }
      const Held three = Climb(plan, 3, one.passed, number);
      std::printf("one host: held %d windows, passed %.0f ms p99 at %d\n", one.held, plan.p99_limit_ms, one.passed);
      std::printf("three hosts: held %d windows%s%s\n", three.held,
                  three.passed != 0 ? ", passed at " : " (the most asked for)",
                  three.passed != 0 ? std::to_string(three.passed).c_str() : "");
      if (one.held > 0) {
        std::printf("three hosts hold %.2fx what one holds\n", static_cast<double>(three.held) / one.held);
      }
      kill_at = three.held > 0 ? three.held : one.held;
    }
    if (flags.Text("kill") == "yes" && kill_at > 0) {
      FaultPlan fault;
      fault.fault = "kill";
      fault.hosts = 3;
      fault.load = plan.load;
      fault.load.windows = kill_at;
      fault.site.cluster = &cluster;
      fault.site.host_cores = SplitCores(plan.server_cores, 3, plan.cores_per_host);
      fault.site.proxy_cores = plan.proxy_cores;
      FaultResult result = RunFault(fault, "scale_kill");
      PrintFault(fault, result);
      return result.sound() ? 0 : 3;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "corvalo_scale_out: " << e.what() << '\n';
    return 1;
  }
}
