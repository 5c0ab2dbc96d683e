// A program the bench starts and owns: spawned on chosen cores (taskset), its
// output to a file, ended by a signal the bench picks. The object does not
// end the process when it goes unless Stop or Kill was called: each owner
// (ChatHost, PostgresCluster, Proxy) decides how its program ends.
#ifndef CORVALO_BENCH_SITE_CHILD_PROCESS_H_
#define CORVALO_BENCH_SITE_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvalo::bench {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // SIGKILL and reap, if still running

  // Starts `argv` (argv[0] a path) pinned to `cores` ("0-3"; empty: any core),
  // stdout and stderr appended to `log_path`. Throws std::runtime_error when it
  // cannot be started.
  void Start(const std::vector<std::string>& argv, const std::string& cores, const std::string& log_path);
  // Sends `signal` and waits for the end (SIGKILL after 30 s); returns at once
  // when not running.
  void Signal(int signal);
  // True when the process has ended by itself (it is reaped then).
  bool HasEnded();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The processor time it has used (user and system), in seconds; 0 when it is not running.
  double CpuSeconds() const;
  // The resident set of the process in bytes, from /proc; 0 when not running.
  int64_t ResidentBytes() const;

 private:
  pid_t pid_ = 0;
};

// Runs a command to its end and returns its exit status (output to
// `log_path`, appended). For the short steps: initdb, pg_ctl, corvalo verbs.
int RunToEnd(const std::vector<std::string>& argv, const std::string& log_path);
// Runs a command and returns its standard output; throws when it fails.
std::string Capture(const std::vector<std::string>& argv);

// A loopback TCP port nobody listens on right now.
uint16_t FreeLoopbackPort();
// True once something accepts connections on the loopback port.
bool Accepts(uint16_t port);
// Waits up to `seconds` for the port to accept; false when it never did.
bool WaitForPort(uint16_t port, double seconds);

// Pins the calling process (and the threads it starts afterwards) to `cores`.
void PinThisProcess(const std::string& cores);
// Raises the open-file limit of this process and of what it starts, so that
// tens of thousands of windows can each hold a connection.
void RaiseOpenFileLimit(uint64_t files);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_CHILD_PROCESS_H_
