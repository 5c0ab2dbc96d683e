/*
 * Runs a window load against a new site, breaks one part of it midway and counts what was lost.
 * RunFault lets the windows enter and settle, measures, calls Strike, which blocks until the
 * broken part is started again, then measures on. Only after the load has stopped are its
 * acknowledged saves compared with the database. PrintFault writes the result out.
 */
#include "site/fault_run.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace corvalo::bench {

namespace {

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Returns when the fault is over: the host or the database answers again.
void Strike(const FaultPlan& plan, BenchSite& site) {
  // Host faults hit the first host; any others keep running.
  ChatHost& victim = site.host(0);
  if (plan.fault == "kill") {
    victim.Kill();
    Sleep(plan.host_down);
    victim.Start();
  } else if (plan.fault == "restart") {
    // Terminate returns once the old process is gone, so its port is free for the new one.
    victim.Terminate();
    victim.Start();
  } else {
    plan.site.cluster->Stop();
    Sleep(plan.db_down);
    plan.site.cluster->Start();
  }
}

}  // namespace

FaultResult RunFault(const FaultPlan& plan, const std::string& name) {
  // Checked before any site is built; Strike relies on it, as its last branch takes every other
  // word for "dbstop".
  if (plan.fault != "kill" && plan.fault != "restart" && plan.fault != "dbstop") {
    throw std::invalid_argument("unknown fault " + plan.fault + " (kill, restart, dbstop)");
  }
  SiteOptions site_options = plan.site;
  // One room per hundred windows, rounded down but at least one: 250 windows get 2 rooms, 50 get
  // 1.
  site_options.rooms = std::max(1, plan.load.windows / 100);
  site_options.refresh_ms = plan.load.refresh_ms;
  site_options.windows = plan.load.windows;
  BenchSite site(name, site_options);
  LoadOptions load_options = plan.load;
  load_options.port = site.door();
  load_options.rooms = site.rooms();
  WindowLoad load(load_options);
  load.Start();
  // The time all arrivals need, in whole seconds, plus two minutes: 1000 windows at 300 per second
  // may take 3 + 120 = 123 s.
  load.WaitUntilEntered(load_options.windows / std::max(1, load_options.arrivals_per_second) + 120.0);
  // Two refresh periods let the windows settle before anything is measured.
  Sleep(2 * load_options.refresh_ms / 1000.0);
  load.BeginMeasure();
  Sleep(plan.before);
  const auto struck = std::chrono::steady_clock::now();
  Strike(plan, site);
  FaultResult result;
  // Covers the planned downtime and the start after it, because Strike returns only then.
  result.outage_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - struck).count();
  load.MarkFaultOver();
  Sleep(plan.after);
  load.EndMeasure();
  load.Stop();
  result.report = load.Report();
  result.missing = site.Missing(result.report.acknowledged);
  result.rooms = site.rooms().size();
  return result;
}

void PrintFault(const FaultPlan& plan, FaultResult& result) {
  LoadReport& report = result.report;
  std::printf(
      "fault %s, %d host%s%s, %d windows (%d entered) in %zu rooms, over after %.1f s, %.0f s of load after it\n",
      plan.fault.c_str(), plan.hosts, plan.hosts > 1 ? "s" : "", plan.hosts > 1 ? " behind nginx" : "",
      plan.load.windows, report.entered, result.rooms, result.outage_seconds, plan.after);
  std::printf("  lost acknowledged saves: %zu of %zu\n", result.missing.size(), report.acknowledged.size());
  for (size_t i = 0; i < result.missing.size() && i < 10; ++i) {
    std::printf("    missing %s\n", result.missing[i].text().c_str());
  }
  std::printf("  windows that stopped beating: %d of %d\n", report.stopped, report.entered);
  // A statement of its own because the order in which arguments are evaluated is not fixed: back()
  // below is the longest recovery only once the values are sorted.
  const double p50 = Percentile(report.recovery_ms, 0.5);  // sorts them
  std::printf("  back to beating after the fault: p50 %.0f ms, p99 %.0f ms, last %.0f ms\n", p50,
              Percentile(report.recovery_ms, 0.99), report.recovery_ms.empty() ? 0.0 : report.recovery_ms.back());
  PrintReport(report);
  std::fflush(stdout);
}

}  // namespace corvalo::bench
