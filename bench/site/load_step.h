// One measured stretch of windows on a site: open them, wait for the entries
// to settle (every window has entered and beaten twice since), measure for a
// fixed time while sampling what the database's sessions wait for, close them.
#ifndef CORVALO_BENCH_SITE_LOAD_STEP_H_
#define CORVALO_BENCH_SITE_LOAD_STEP_H_

#include <map>
#include <string>

#include "site/bench_site.h"
#include "site/spread_load.h"
#include "site/window_load.h"

namespace corvalo::bench {

struct StepResult {
  LoadReport report;
  DatabaseCounts first, last;           // at the start and the end of the measured time
  std::map<std::string, double> waits;  // mean active sessions by wait over the samples
  int samples = 0;
  // The p99 of every window request taken together (sync, list, user list, save).
  double WindowP99() const;
  double PerSecond(double DatabaseCounts::*count) const;
};

// Windows (`load`'s count, through the site's door, into its rooms) for
// `seconds` of measurement, begun once the entries settled and the last
// window has been in its room for `in_room_seconds`; the windows spread over
// `processes` load processes (SpreadLoad).
StepResult RunLoadStep(BenchSite& site, LoadOptions load, double seconds, double in_room_seconds = 0,
                       int processes = 1);
// The database lines of a step: statements, commits and rows per second and
// the waits (PostgreSQL), the hosts' request rate.
void PrintDatabase(const BenchSite& site, const StepResult& step);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_LOAD_STEP_H_
