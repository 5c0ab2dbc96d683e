// One fault run: windows beating and talking on a fresh site (PostgreSQL,
// one host or several behind the proxy), one fault struck while they run,
// and the reckoning: the acknowledged saves the database does not hold, the
// windows that never beat again after the fault was over, the errors by kind.
#ifndef CORVALO_BENCH_SITE_FAULT_RUN_H_
#define CORVALO_BENCH_SITE_FAULT_RUN_H_

#include <string>
#include <vector>

#include "site/bench_site.h"
#include "site/window_load.h"

namespace corvalo::bench {

struct FaultPlan {
  std::string fault;  // "kill" (SIGKILL, started again after host_down), "restart" (SIGTERM, started
                      // again), "dbstop" (the database stopped for db_down, started again),
                      // "failover" (the primary killed, its standby promoted after promote_after;
                      // site.cluster must have a standby)
  int hosts = 1;
  LoadOptions load;    // windows, refresh, threads, arrivals; the door and rooms come from the site
  SiteOptions site;    // cluster, cores; the rooms are load.windows / 100
  double before = 15;  // measured load before the fault
  double after = 30;   // load after it is over
  double host_down = 5;
  double db_down = 10;
  double promote_after = 2;
};

struct FaultResult {
  LoadReport report;
  std::vector<SavedMessage> missing;
  double outage_seconds = 0;  // from the strike until the host or the database was back
  size_t rooms = 0;
  // Failover: from the promotion to the first event the hosts stored on the
  // new primary; -1 when none came within `after`.
  double first_write_seconds = -1;
  bool sound() const { return missing.empty() && report.stopped == 0; }
};

// Runs on a new database `name` of plan.site.cluster. Throws
// std::invalid_argument for an unknown fault. A failover run measures only
// the stretch before the kill (latencies and errors: the save's cost with
// the standby); the windows' recovery is counted from the promotion.
FaultResult RunFault(const FaultPlan& plan, const std::string& name);
void PrintFault(const FaultPlan& plan, FaultResult& result);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_FAULT_RUN_H_
