// The site's heartbeat under load, in one run per engine: /healthz, the sync
// frame with no news and a list load, each alone at a fixed concurrency; the
// memory one idle open window costs the server; then the visitors' pattern at
// each size asked for (N windows in N/100 rooms, one message per room per
// second), with latencies by kind of request, errors by kind, the delivery
// delay of every new message a window sees, and the statements per second the
// database ran. Each stretch gets a fresh database and a fresh host, pinned to
// cores of its own; the load runs on others. Not a test: see bench/README.md.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "site/bench_site.h"
#include "site/browser_headers.h"
#include "site/closed_loop.h"
#include "site/flags.h"
#include "site/load_step.h"
#include "site/spread_load.h"

namespace {

using namespace corvalo::bench;

// A window keeps about two connections, six while it enters: 2,500 windows
// leave a process of 20,000 descriptors room for a burst of arrivals.
constexpr int kWindowsPerProcess = 2500;

struct Plan {
  std::vector<int> sizes;
  int seconds = 60;
  int refresh_ms = 2000;
  int threads = 4;
  int arrivals = 200;
  int clients = 32;
  int closed_seconds = 10;
  int idle_windows = 0;
  int in_room_seconds = 0;       // how long the last window entered has been in its room when measuring begins
  int host_threads = 0;          // the host's page threads; 0: its default
  int idle_seconds = 0;          // when the idle windows' memory is read after the last entry; 0: three periods
  bool during_arrivals = false;  // measure while the windows arrive, not after
  int processes = 0;             // load processes; 0: one per kWindowsPerProcess windows
  std::string server_cores;

  int ProcessesFor(int windows) const {
    return processes > 0 ? processes : (windows + kWindowsPerProcess - 1) / kWindowsPerProcess;
  }
};

void PrintClosed(const char* what, ClosedLoopResult result) {
  std::printf("  %-28s %9.0f /s  p50 %7.2f ms  p99 %7.2f ms  errors %lld\n", what,
              static_cast<double>(result.latency_ms.size()) / result.seconds, Percentile(result.latency_ms, 0.5),
              Percentile(result.latency_ms, 0.99), static_cast<long long>(result.errors));
}

std::string Stamp(const std::string& sync) {
  const std::string key = "name='DATE_LASTEVENT' value='";
  const size_t at = sync.find(key);
  return at == std::string::npos ? std::string()
                                 : sync.substr(at + key.size(), sync.find('\'', at + key.size()) - at - key.size());
}

// Each kind of request alone, `clients` at a time in a quiet room.
void ClosedLoops(PostgresCluster* cluster, const std::string& engine, const Plan& plan) {
  SiteOptions options;
  options.cluster = cluster;
  options.host_cores = {plan.server_cores};
  options.rooms = 1;
  options.refresh_ms = plan.refresh_ms;
  options.page_threads = plan.host_threads;
  options.shipped_limits = false;  // 32 clients from one address, 50 messages at once
  BenchSite site("hb_" + engine + "_alone", options);
  const std::string room = std::to_string(site.rooms().front());
  std::vector<std::unique_ptr<Visitor>> clients;
  for (int i = 0; i < plan.clients; ++i) {
    clients.push_back(std::make_unique<Visitor>(site.door()));
    clients.back()->Post("/login", {{"UserName", "alone" + std::to_string(i)}});
    if (clients.back()->Get("/chat?room=" + room).status != 200) throw std::runtime_error("a visitor could not enter");
  }
  // The room's presence stamp; once its second is over, a sync carrying it has no news.
  const std::string stamp = Stamp(clients[0]->Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", room}}).body);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  std::printf("%s, one host on cores %s, %d clients, %d s each:\n", engine.c_str(), plan.server_cores.c_str(),
              plan.clients, plan.closed_seconds);
  PrintClosed("/healthz",
              RunClosedLoop(clients, plan.closed_seconds, [](Visitor& c) { return c.Get("/healthz").status; }));
  PrintClosed("CHAT_SYNC (no news)", RunClosedLoop(clients, plan.closed_seconds, [&](Visitor& c) {
                return c.Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", room}, {"DATE_LASTEVENT", stamp}}).status;
              }));
  // The same beat with the headers a browser's sync frame sends.
  for (auto& client : clients) {
    RequestShape shape{Fetched::kFrame, true, false, false, "http://127.0.0.1/chat"};
    for (const auto& [name, value] : BrowserHeaders(shape, "127.0.0.1", "", 0)) {
      if (name != "Host" && name != "Content-Length" && name != "Connection" && name != "Content-Type")
        client->SetHeader(name, value);
    }
  }
  PrintClosed("CHAT_SYNC (no news, browser)", RunClosedLoop(clients, plan.closed_seconds, [&](Visitor& c) {
                return c.Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", room}, {"DATE_LASTEVENT", stamp}}).status;
              }));
  // Messages after every client's entry, so that each one's list shows them all.
  for (int i = 0; i < 50; ++i) {
    clients[0]->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                               {"ID_ROOM", room},
                               {"recipient", "-1"},
                               {"FRAME_SRC", "FBOTTOM"},
                               {"message", "list line " + std::to_string(i)}});
  }
  PrintClosed("CHAT_MSG_LIST (50, browser)", RunClosedLoop(clients, plan.closed_seconds, [&](Visitor& c) {
                return c.Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", room}}).status;
              }));
}

LoadOptions Windows(const BenchSite& site, const Plan& plan, int windows, bool talk) {
  LoadOptions load;
  load.port = site.door();
  load.rooms = site.rooms();
  load.windows = windows;
  load.refresh_ms = plan.refresh_ms;
  load.talk = talk;
  load.threads = plan.threads;
  load.arrivals_per_second = plan.arrivals;
  return load;
}

// RSS with N idle windows syncing, less RSS with none, per window.
void IdleMemory(PostgresCluster* cluster, const std::string& engine, const Plan& plan) {
  SiteOptions options;
  options.cluster = cluster;
  options.host_cores = {plan.server_cores};
  options.rooms = std::max(1, plan.idle_windows / 100);
  options.refresh_ms = plan.refresh_ms;
  options.page_threads = plan.host_threads;
  BenchSite site("hb_" + engine + "_idle", options);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t before = site.host(0).ResidentBytes();
  SpreadLoad load(Windows(site, plan, plan.idle_windows, /*talk=*/false), plan.ProcessesFor(plan.idle_windows));
  load.Start();
  const int entered = load.WaitUntilEntered(plan.idle_windows / std::max(1, plan.arrivals) + 120.0);
  // Every window has beaten since; after the host's idle timeout (60 s) the
  // connections the entries opened beside the one a window beats on are gone.
  std::this_thread::sleep_for(plan.idle_seconds > 0 ? std::chrono::milliseconds(1000 * plan.idle_seconds)
                                                    : std::chrono::milliseconds(3 * plan.refresh_ms));
  const int64_t after = site.host(0).ResidentBytes();
  const int held = site.host(0).OpenConnections();
  load.Stop();
  std::printf(
      "%s, server memory per idle window: %d windows open (%d entered), RSS %.1f MB -> %.1f MB, %.1f kB each, %d "
      "connections held\n",
      engine.c_str(), plan.idle_windows, entered, static_cast<double>(before) / 1e6, static_cast<double>(after) / 1e6,
      static_cast<double>(after - before) / 1024.0 / std::max(1, entered), held);
}

// While windows keep arriving: measuring begins once half of them have
// entered and ends when the last has, so the present windows' latencies are
// those of a site taking arrivals_per_second new visitors.
StepResult MeasureArrivals(BenchSite& site, const LoadOptions& options, int processes) {
  StepResult step;
  SpreadLoad windows(options, processes);
  windows.Start();
  std::this_thread::sleep_for(
      std::chrono::milliseconds(500LL * options.windows / std::max(1, options.arrivals_per_second)));
  step.first = site.Counts();
  windows.BeginMeasure();
  std::fprintf(stderr, "measuring while the second half of %d windows arrives\n", options.windows);
  windows.WaitUntilEntered(options.windows / std::max(1, options.arrivals_per_second) + 120.0);
  windows.EndMeasure();
  step.last = site.Counts();
  windows.Stop();
  step.report = windows.Report();
  return step;
}

void Visitors(PostgresCluster* cluster, const std::string& engine, const Plan& plan, int windows) {
  SiteOptions options;
  options.cluster = cluster;
  options.host_cores = {plan.server_cores};
  options.rooms = std::max(1, windows / 100);
  options.refresh_ms = plan.refresh_ms;
  options.page_threads = plan.host_threads;
  options.windows = windows;
  BenchSite site("hb_" + engine + "_" + std::to_string(windows), options);
  const int processes = plan.ProcessesFor(windows);
  const LoadOptions load = Windows(site, plan, windows, /*talk=*/true);
  StepResult step = plan.during_arrivals ? MeasureArrivals(site, load, processes)
                                         : RunLoadStep(site, load, plan.seconds, plan.in_room_seconds, processes);
  std::printf(
      "%s, visitors' pattern: %d windows (%d entered) in %zu rooms, RefreshRate %d ms, %.0f s measured%s, %d load "
      "processes\n",
      engine.c_str(), windows, step.report.entered, site.rooms().size(), plan.refresh_ms, step.report.measured_seconds,
      plan.during_arrivals ? " while the second half arrived" : "",
      std::min<int>(processes, static_cast<int>(site.rooms().size())));
  PrintReport(step.report);
  PrintDatabase(site, step);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (const int part = RunLoadPartIfAsked(argc, argv); part >= 0) return part;
  try {
    const Flags flags(argc, argv,
                      {{"engines", "sqlite,postgresql"},
                       {"visitors", "5000,10000,20000"},
                       {"seconds", "60"},
                       {"refresh-ms", "2000"},
                       {"server-cores", "0-3"},
                       {"load-cores", "4-7"},
                       {"db-cores", "8-10"},
                       {"load-threads", "4"},
                       {"arrivals-per-second", "200"},
                       {"clients", "32"},
                       {"closed-seconds", "10"},
                       {"idle-windows", "0"},
                       {"in-room-seconds", "0"},
                       {"host-threads", "0"},
                       {"idle-seconds", "0"},
                       {"load-processes", "0"},
                       {"during-arrivals", "0"}});
    Plan plan;
    plan.sizes = flags.Numbers("visitors");
    plan.seconds = flags.Number("seconds");
    plan.refresh_ms = flags.Number("refresh-ms");
    plan.threads = flags.Number("load-threads");
    plan.arrivals = flags.Number("arrivals-per-second");
    plan.clients = flags.Number("clients");
    plan.closed_seconds = flags.Number("closed-seconds");
    plan.idle_windows = flags.Number("idle-windows") > 0 ? flags.Number("idle-windows") : plan.sizes.front();
    plan.server_cores = flags.Text("server-cores");
    plan.in_room_seconds = flags.Number("in-room-seconds");
    plan.host_threads = flags.Number("host-threads");
    plan.idle_seconds = flags.Number("idle-seconds");
    plan.processes = flags.Number("load-processes");
    plan.during_arrivals = flags.Number("during-arrivals") != 0;
    std::printf("corvalo_heartbeat %s\n", flags.Summary().c_str());
    RaiseOpenFileLimit(1 << 18);
    // Pinned before anything starts: the programs the bench starts choose their own cores.
    PinThisProcess(flags.Text("load-cores"));
    std::unique_ptr<PostgresCluster> cluster;
    for (const std::string& engine : flags.Words("engines")) {
      if (engine != "sqlite" && engine != "postgresql") throw std::invalid_argument("unknown engine " + engine);
      if (engine == "postgresql" && !cluster) cluster = std::make_unique<PostgresCluster>(flags.Text("db-cores"));
      PostgresCluster* on = engine == "postgresql" ? cluster.get() : nullptr;
      ClosedLoops(on, engine, plan);
      IdleMemory(on, engine, plan);
      for (int windows : plan.sizes) Visitors(on, engine, plan, windows);
    }
  } catch (const std::exception& e) {
    std::cerr << "corvalo_heartbeat: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
