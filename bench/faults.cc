// The site under faults: windows beating and talking through one host, or
// three behind the proxy, on PostgreSQL, while one fault strikes per run: a
// host killed (SIGKILL, started again after a pause), a host restarted
// gracefully (SIGTERM, then started again), the database stopped for a
// while and started again, or its primary killed and a streaming standby
// promoted (failover: one run per kind of standby, synchronous and
// asynchronous, each on a fresh pair of servers). Each run reports the acknowledged saves the
// database lost (must be 0), the windows that never had a good beat again
// after the fault was over (must be 0), the errors by kind, and how long the
// windows took to beat again. Not a test: see bench/README.md.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "site/cores.h"
#include "site/fault_run.h"
#include "site/flags.h"

int main(int argc, char** argv) {
  using namespace corvalo::bench;
  try {
    const Flags flags(argc, argv,
                      {{"hosts", "1,3"},
                       {"faults", "kill,restart,dbstop,failover"},
                       {"visitors", "1000"},
                       {"refresh-ms", "2000"},
                       {"before", "15"},
                       {"after", "30"},
                       {"host-down", "5"},
                       {"db-down", "10"},
                       {"standby", "sync,async"},
                       {"promote-after", "2"},
                       {"server-cores", "0-3"},
                       {"cores-per-host", "0"},
                       {"proxy-cores", "11-12"},
                       {"load-cores", "4-7"},
                       {"db-cores", "8-10"},
                       {"load-threads", "4"},
                       {"arrivals-per-second", "200"}});
    std::printf("corvalo_faults %s\n", flags.Summary().c_str());
    RaiseOpenFileLimit(1 << 18);
    // Pinned before anything starts: the programs the bench starts choose their own cores.
    PinThisProcess(flags.Text("load-cores"));
    PostgresCluster cluster(flags.Text("db-cores"));
    FaultPlan plan;
    plan.load.windows = flags.Number("visitors");
    plan.load.refresh_ms = flags.Number("refresh-ms");
    plan.load.threads = flags.Number("load-threads");
    plan.load.arrivals_per_second = flags.Number("arrivals-per-second");
    plan.site.cluster = &cluster;
    plan.site.proxy_cores = flags.Text("proxy-cores");
    plan.before = flags.Number("before");
    plan.after = flags.Number("after");
    plan.host_down = flags.Number("host-down");
    plan.db_down = flags.Number("db-down");
    plan.promote_after = flags.Number("promote-after");
    bool sound = true;
    int number = 0;
    for (int hosts : flags.Numbers("hosts")) {
      plan.hosts = hosts;
      plan.site.host_cores = SplitCores(flags.Text("server-cores"), hosts, flags.Number("cores-per-host"));
      for (const std::string& fault : flags.Words("faults")) {
        plan.fault = fault;
        if (fault != "failover") {
          plan.site.cluster = &cluster;
          FaultResult result = RunFault(plan, "fault_" + std::to_string(number++));
          PrintFault(plan, result);
          sound = sound && result.sound();
          continue;
        }
        for (const std::string& kind : flags.Words("standby")) {
          if (kind != "sync" && kind != "async") throw std::invalid_argument("--standby takes sync and async");
          PostgresCluster pair(flags.Text("db-cores"), kind == "sync" ? Standby::kSynchronous : Standby::kAsynchronous);
          plan.site.cluster = &pair;
          std::printf("failover with %s standby\n", kind == "sync" ? "a synchronous" : "an asynchronous");
          FaultResult result = RunFault(plan, "fault_" + std::to_string(number++));
          PrintFault(plan, result);
          sound = sound && result.sound();
        }
      }
    }
    std::printf("%s\n", sound ? "every run: 0 lost, 0 stopped" : "some run lost saves or stopped windows");
    return sound ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << "corvalo_faults: " << e.what() << '\n';
    return 1;
  }
}
