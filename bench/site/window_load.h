// Chat windows as browsers keep them, simulated over HTTP: each window logs
// in, enters its room, beats (the sync frame every RefreshRate after the last
// answer), reloads its message list when the beat says there is news and its
// user list when presence changed. With talk on, one window per room also
// posts a message a second on a connection of its own.
//
// What it keeps, per kind of request: latencies while measuring, errors by
// kind (status, "connection", "timeout", "no polling form", "refused"), the
// delivery delay of every new message a window sees (from the moment its save
// was sent to the list load that first shows it, every message of that load
// counted, not only the newest), the ledger of acknowledged saves (an answer
// 200 with its list form and no alert), and when each window last had a good
// beat (200, still taking part, with its polling form).
//
// A window whose request failed tries again at its next beat, as the page
// and its watchdog do; a frame's request unanswered after three refresh
// periods is dropped as the watchdog would drop it (a login or an entry
// after 30 s). The windows run on `threads` event
// loops (a room's windows and talker on one loop), on the calling process's
// cores.
#ifndef CORVALO_BENCH_SITE_WINDOW_LOAD_H_
#define CORVALO_BENCH_SITE_WINDOW_LOAD_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvalo::bench {

using Clock = std::chrono::steady_clock;

struct LoadOptions {
  uint16_t port = 0;       // the site's door: a host or the proxy
  std::vector<int> rooms;  // the rooms' numbers; window i goes to rooms[i % size]
  int windows = 0;
  int refresh_ms = 2000;
  bool talk = true;  // one talker per room, one message per second
  int threads = 4;
  int arrivals_per_second = 200;  // windows opened per second at the start
  std::string name_tag;           // user names are TAG + "v" + number: unique per site
};

// One acknowledged save: "m<room>-<seq>" in room `room`.
struct SavedMessage {
  int room = 0;
  int seq = 0;
  std::string text() const { return "m" + std::to_string(room) + "-" + std::to_string(seq); }
};

struct LoadReport {
  double measured_seconds = 0;
  std::map<std::string, std::vector<double>> latency_ms;  // by kind, while measuring
  std::map<std::string, int64_t> errors;                  // "KIND: what", while measuring (entries: always)
  std::vector<double> delivery_ms;                        // messages sent while measuring
  std::vector<SavedMessage> acknowledged;                 // every acknowledged save of the run
  int entered = 0;                                        // windows that entered their room
  int stopped = 0;                  // entered windows without a good beat since the last MarkFaultOver (or ever)
  std::vector<double> recovery_ms;  // per window that recovered: MarkFaultOver to its first good beat
  int64_t errors_total() const;
};

class WindowLoad {
 public:
  explicit WindowLoad(LoadOptions options);
  ~WindowLoad();  // stops the windows if Stop was not called
  WindowLoad(const WindowLoad&) = delete;
  WindowLoad& operator=(const WindowLoad&) = delete;

  // Opens the windows (at arrivals_per_second) and returns at once.
  void Start();
  // Waits until every window entered or `seconds` passed; returns how many did.
  int WaitUntilEntered(double seconds);
  // Waits until no window has reloaded its user list for `quiet` (every
  // presence change of the entries seen), or `seconds` passed; whether it was.
  bool WaitUntilUserListsQuiet(std::chrono::milliseconds quiet, double seconds);
  // Latencies, errors and deliveries count from BeginMeasure to EndMeasure.
  void BeginMeasure();
  void EndMeasure();
  // From now on a window counts as beating only after a good beat.
  void MarkFaultOver();
  // Closes every window and joins the loops; the report is then final.
  void Stop();
  LoadReport Report() const;

  // What the windows share and one event loop's state: window_load.cc's own.
  struct Shared;
  struct Loop;

 private:
  std::unique_ptr<Shared> shared_;
};

// The p-th fraction (0.5, 0.99) of `values`, 0 for none; sorts them.
double Percentile(std::vector<double>& values, double p);
// Prints the report as a table of kinds, then the errors and the delivery figure.
void PrintReport(LoadReport& report);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_WINDOW_LOAD_H_
