// A PostgreSQL primary and its streaming standby, made for one test on free
// loopback ports (initdb, then pg_basebackup -R of the running primary), and
// removed when the object goes. The test plays the machine that dies
// (KillPrimary: SIGKILL to the server and every process of it) and the
// failover manager (PromoteStandby, as pg_ctl promote).
//
// Synchronous, a commit on the primary returns once the standby has flushed
// it (synchronous_commit on, synchronous_standby_names '*'): what the hosts
// acknowledged is on the standby when the primary dies.
//
// The binaries are found as tools/with-postgres finds them; as root the
// servers run as the postgres user. Throws std::runtime_error with the
// server's log when a step fails.
#ifndef CORVALO_TESTS_SUPPORT_STREAMING_PAIR_H_
#define CORVALO_TESTS_SUPPORT_STREAMING_PAIR_H_

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/several_hosts.h"

namespace corvalo::testing {

class StreamingPair {
 public:
  explicit StreamingPair(bool synchronous = true) {
    bindir_ = FindBinaries();
    static int counter = 0;
    directory_ = std::filesystem::temp_directory_path() /
                 ("corvalo-pair-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(directory_);
    if (::geteuid() == 0) {
      Run("chown postgres: " + directory_.string());
      as_ = "runuser -u postgres -- ";
    }
    primary_port_ = detail::FreeLoopbackPort();
    standby_port_ = detail::FreeLoopbackPort();
    try {
      Run(as_ + bindir_ + "/initdb -D " + Path("primary") + " -U postgres -A trust -E UTF8 --no-locale > " +
          Path("initdb.log") + " 2>&1");
      StartServer("primary", primary_port_);
      Run(as_ + bindir_ + "/createdb -h 127.0.0.1 -p " + std::to_string(primary_port_) + " -U postgres corvalo");
      Run(as_ + bindir_ + "/pg_basebackup -h 127.0.0.1 -p " + std::to_string(primary_port_) + " -U postgres -D " +
          Path("standby") + " -R -X stream -c fast > " + Path("basebackup.log") + " 2>&1");
      StartServer("standby", standby_port_);
      if (synchronous) {
        // Once the standby streams: a commit before that would wait for it.
        Psql(primary_port_, "ALTER SYSTEM SET synchronous_standby_names = '*'");
        Psql(primary_port_, "SELECT pg_reload_conf()");
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (Psql(primary_port_, "SELECT COUNT(*) FROM pg_stat_replication WHERE state = 'streaming'") != "1") {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the standby does not stream");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } catch (...) {
      Remove();
      throw;
    }
  }
  ~StreamingPair() { Remove(); }
  StreamingPair(const StreamingPair&) = delete;
  StreamingPair& operator=(const StreamingPair&) = delete;

  // The hosts' string: both servers, only one that takes writes will do.
  std::string connect_string() const {
    return "postgresql://host=127.0.0.1,127.0.0.1 port=" + std::to_string(primary_port_) + "," +
           std::to_string(standby_port_) + " dbname=corvalo user=postgres target_session_attrs=read-write";
  }
  uint16_t primary_port() const { return primary_port_; }
  uint16_t standby_port() const { return standby_port_; }

  // The primary's machine dies: its server and every process of it are
  // killed at once, none of them closing anything on its way out.
  void KillPrimary() {
    std::ifstream pid_file(Path("primary") + "/postmaster.pid");
    pid_t postmaster = 0;
    pid_file >> postmaster;
    if (postmaster <= 0) throw std::runtime_error("the primary is not running");
    std::vector<pid_t> processes = {postmaster};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // "PID (COMMAND) STATE PPID ..."; the command may hold blanks.
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      pid_t parent = 0;
      std::istringstream(line.substr(close + 1)) >> state >> parent;
      if (parent == postmaster) processes.push_back(std::stoi(name));
    }
    for (pid_t process : processes) ::kill(process, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (detail::Accepts(primary_port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The standby becomes the primary; returns once it takes writes.
  void PromoteStandby() { Run(as_ + bindir_ + "/pg_ctl -D " + Path("standby") + " -w promote > /dev/null"); }

  // One statement run by psql on a server; its rows on lines, fields split
  // by '|'. Throws when psql fails.
  std::string Psql(uint16_t port, const std::string& sql) const {
    const std::string out = Path("psql.out");
    Run(as_ + bindir_ + "/psql -h 127.0.0.1 -p " + std::to_string(port) +
        " -U postgres -d corvalo -X -A -t -q -v ON_ERROR_STOP=1 -c \"" + sql + "\" > " + out + " 2>&1");
    std::string text = detail::ReadWhole(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  static std::string FindBinaries() {
    // The newest version, as tools/with-postgres takes it (15 after 9).
    std::string best;
    int best_version = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
      const std::string bin = (entry.path() / "bin").string();
      const int version = std::atoi(entry.path().filename().c_str());
      if (::access((bin + "/initdb").c_str(), X_OK) == 0 && version > best_version) {
        best = bin;
        best_version = version;
      }
    }
    if (best.empty()) throw std::runtime_error("no PostgreSQL server under /usr/lib/postgresql");
    return best;
  }

  std::string Path(const std::string& name) const { return (directory_ / name).string(); }

  void Run(const std::string& command) const {
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("failed: " + command + "\n" + detail::ReadWhole(Path("primary.log")) +
                               detail::ReadWhole(Path("standby.log")) + detail::ReadWhole(Path("basebackup.log")) +
                               detail::ReadWhole(Path("psql.out")));
    }
  }

  void StartServer(const std::string& name, uint16_t port) {
    Run(as_ + bindir_ + "/pg_ctl -D " + Path(name) + " -l " + Path(name + ".log") + " -w -o \"-h 127.0.0.1 -p " +
        std::to_string(port) + " -k " + directory_.string() +
        " -c fsync=off -c max_connections=200 -c wal_sender_timeout=5s\" start > /dev/null");
  }

  void Remove() {
    for (const char* name : {"standby", "primary"}) {
      if (std::filesystem::exists(Path(name) + "/postmaster.pid")) {
        std::system((as_ + bindir_ + "/pg_ctl -D " + Path(name) + " -m immediate stop > /dev/null 2>&1").c_str());
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  std::filesystem::path directory_;
  std::string bindir_;
  std::string as_;
  uint16_t primary_port_ = 0;
  uint16_t standby_port_ = 0;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_STREAMING_PAIR_H_
