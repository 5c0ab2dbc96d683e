// Windows spread over several load processes. One process holds one
// process's descriptors, and a browser-like window keeps two connections
// (six while it enters), so tens of thousands of windows need several. The
// windows are split by room: a room's talker and its readers share one
// process, one clock and one ledger, so delivery is timed as exactly as in
// one process. Each part is this same program started again with
// "--load-part" first (see RunLoadPartIfAsked), on the caller's cores; the
// caller drives the parts through their standard input and gathers their
// samples at the end, so the merged percentiles are those of every sample.
// With one process the windows run in this one, as WindowLoad.
#ifndef CORVALO_BENCH_SITE_SPREAD_LOAD_H_
#define CORVALO_BENCH_SITE_SPREAD_LOAD_H_

#include <chrono>
#include <memory>
#include <vector>

#include "site/window_load.h"

namespace corvalo::bench {

class SpreadLoad {
 public:
  // `processes` parts (at most one per room; 0 or 1: this process). The
  // options' trace is not carried to other processes.
  SpreadLoad(LoadOptions options, int processes);
  ~SpreadLoad();  // stops the parts if Stop was not called
  SpreadLoad(const SpreadLoad&) = delete;
  SpreadLoad& operator=(const SpreadLoad&) = delete;

  // As WindowLoad's, over every part. Throws std::runtime_error when a part
  // cannot be started or stops answering.
  void Start();
  int WaitUntilEntered(double seconds);
  bool WaitUntilUserListsQuiet(std::chrono::milliseconds quiet, double seconds);
  void BeginMeasure();
  void EndMeasure();
  void Stop();
  // Every part's samples together; final after Stop.
  LoadReport Report() const;

  struct Part;

 private:
  LoadOptions options_;
  std::unique_ptr<WindowLoad> local_;
  std::vector<std::unique_ptr<Part>> parts_;
  LoadReport report_;
  bool stopped_ = false;
};

// In a bench's main before anything else: when argv[1] is "--load-part" the
// process is a part (it reads its commands on standard input) and this
// returns its exit status; otherwise -1.
int RunLoadPartIfAsked(int argc, char** argv);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_SPREAD_LOAD_H_
