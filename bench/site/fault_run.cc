#include "site/fault_run.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace corvalo::bench {

namespace {

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Returns when the fault is over: the host or the database answers again.
// (A failover is struck by RunFault, which times its steps.)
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
  if (plan.fault != "kill" && plan.fault != "restart" && plan.fault != "dbstop" && plan.fault != "failover") {
    throw std::invalid_argument("unknown fault " + plan.fault + " (kill, restart, dbstop, failover)");
  }
  SiteOptions site_options = plan.site;
  site_options.rooms = std::max(1, plan.load.windows / 100);
  site_options.refresh_ms = plan.load.refresh_ms;
  site_options.windows = plan.load.windows;
  BenchSite site(name, site_options);
  LoadOptions load_options = plan.load;
  load_options.port = site.door();
  load_options.rooms = site.rooms();
  WindowLoad load(load_options);
  load.Start();
  load.WaitUntilEntered(load_options.windows / std::max(1, load_options.arrivals_per_second) + 120.0);
  Sleep(2 * load_options.refresh_ms / 1000.0);
  const bool failover = plan.fault == "failover";
  load.BeginMeasure();
  Sleep(plan.before);
  if (failover) load.EndMeasure();
  const auto struck = std::chrono::steady_clock::now();
  const std::string newest_sql = "SELECT COALESCE(MAX(ID_CHAT), 0) FROM CHAT";
  FaultResult result;
  auto over = struck;
  long long held = 0;
  if (failover) {
    // The standby's newest event once the primary is gone; the times after
    // the failover count from the order to promote (its own time included).
    plan.site.cluster->KillPrimary();
    Sleep(plan.promote_after);
    held = std::stoll(plan.site.cluster->QueryStandby(name, newest_sql));
    over = std::chrono::steady_clock::now();
    load.MarkFaultOver();
    plan.site.cluster->PromoteStandby();
  } else {
    Strike(plan, site);
    over = std::chrono::steady_clock::now();
    load.MarkFaultOver();
  }
  result.outage_seconds = std::chrono::duration<double>(over - struck).count();
  double waited = 0;
  if (failover) {
    // The first event a host stores on the new primary: the newest number
    // grows past what the standby held before it was promoted.
    while (waited < plan.after) {
      waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - over).count();
      if (std::stoll(plan.site.cluster->Query(name, newest_sql)) > held) {
        result.first_write_seconds = waited;
        break;
      }
      Sleep(0.02);
    }
  }
  Sleep(plan.after - waited);
  if (!failover) load.EndMeasure();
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
  const double p50 = Percentile(report.recovery_ms, 0.5);  // sorts them
  std::printf("  back to beating after the %s: p50 %.0f ms, p99 %.0f ms, last %.0f ms\n",
              plan.fault == "failover" ? "promotion" : "fault", p50, Percentile(report.recovery_ms, 0.99),
              report.recovery_ms.empty() ? 0.0 : report.recovery_ms.back());
  if (plan.fault == "failover") {
    if (result.first_write_seconds < 0) {
      std::printf("  first write on the new primary: none within %.0f s\n", plan.after);
    } else {
      std::printf("  first write on the new primary: %.2f s after the promotion\n", result.first_write_seconds);
    }
    std::vector<double>& saves = report.latency_ms["CHAT_MSG_SAVE"];
    const double save_p50 = Percentile(saves, 0.5);
    std::printf("  saves before the kill (%zu): p50 %.1f ms, p99 %.1f ms (the figures below: before the kill)\n",
                saves.size(), save_p50, Percentile(saves, 0.99));
  }
  PrintReport(report);
  std::fflush(stdout);
}

}  // namespace corvalo::bench
