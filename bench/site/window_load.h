// Chat windows as a browser keeps them, simulated over HTTP, each doing what
// the pages tell a browser to do. A window loads the lobby, logs in with its
// form, follows the 303, opens /chat?room=N, posts the page's REDIRECT_FRAME
// form, loads the frameset's frames by their SRC and every image once (its
// cache), on at most six connections of its own, all from a loopback address
// of its own (127.x.y.z), with a browser's headers. Then it beats: the sync
// frame's polling form every RefreshRate after its answer was read, while the
// list and the user list reload in their own frames when the sync page says
// so, form_quit posted for every visitor the sync reports as timed out. A
// frame (sync or list) without its form for three periods is loaded again
// from its SRC on a new connection, as the frameset's watchdog does. With talk
// on, each room has a message a second, posted in turn by talkers_per_room of
// its windows through their message forms, and each loads the list the
// answer's onload loads.
//
// What it keeps, per kind of request: latencies while measuring, errors by
// kind (status, "connection", "timeout", "no polling form", "refused"), the
// delivery delay of every new message a window sees (from the moment its save
// was sent, and from its answer, to the list load that first shows it, every
// message of that load counted, not only the newest), the ledger of
// acknowledged saves (an answer 200 with its list form and no alert), and when
// each window last had a good beat (200, still taking part, with its polling
// form). The windows run on `threads` event loops (a room's windows on one
// loop), on the calling process's cores.
#ifndef CORVALO_BENCH_SITE_WINDOW_LOAD_H_
#define CORVALO_BENCH_SITE_WINDOW_LOAD_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvalo::bench {

using Clock = std::chrono::steady_clock;

struct TracedRequest;

struct LoadOptions {
  uint16_t port = 0;       // the site's door: a host or the proxy
  std::vector<int> rooms;  // the rooms' numbers; window i goes to rooms[i % size]
  int windows = 0;
  int refresh_ms = 2000;
  bool talk = true;  // one message per room per second
  // The room's message a second comes from this many visitors in turn: one
  // visitor at a message a second would sit at the shipped limit's edge
  // (10 messages in 10 s).
  int talkers_per_room = 2;
  int threads = 4;
  int arrivals_per_second = 200;  // windows opened per second at the start
  std::string name_tag;           // user names are TAG + "v" + number: unique per site
  // Each window from 127.x.y.z of its own (window i from 127.0.0.2 + i);
  // off: every window from 127.0.0.1.
  bool own_addresses = true;
  // Window i is named and addressed as window first_number + i: one part of
  // a load spread over several processes keeps clear of the others.
  int first_number = 0;
  // Called on a window's loop after each of its requests ended, answered or not.
  std::function<void(const TracedRequest&)> trace;
};

// One request of a window, as the trace sees it.
struct TracedRequest {
  int window = 0;
  std::string method;        // "GET", "POST"
  std::string target;        // path and query as sent
  std::string query;         // the QUERY value, from the target or the form; "" for none
  std::string frame;         // the frame it loads into, "" for the window itself or an image
  size_t header_bytes = 0;   // each "Name: value\r\n" of its headers
  int status = 0;            // 0: no answer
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
  std::vector<double> delivery_ms;                        // from the save sent, messages sent while measuring
  std::vector<double> delivery_from_answer_ms;            // the same, from the save's answer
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
  // Window `window` posts `text` through its message form, as its visitor
  // would; nothing when it has not entered.
  void Say(int window, const std::string& text);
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
