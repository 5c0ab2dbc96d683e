#include "site/postgres_cluster.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "site/child_process.h"

namespace corvalo::bench {

namespace {

std::string NewestBindir() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql")) {
    if (std::filesystem::exists(entry.path() / "bin/initdb")) found.push_back((entry.path() / "bin").string());
  }
  if (found.empty()) throw std::runtime_error("no PostgreSQL server under /usr/lib/postgresql");
  // The paths differ only in their version folder, so among whole-number versions a shorter path
  // is the lower one, and equal lengths compare as text: 14 before 16.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // 9 before 15
  });
  return found.back();
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

PostgresCluster::PostgresCluster(const std::string& cores, Standby standby)
    : bindir_(NewestBindir()), cores_(cores), standby_(standby) {
  char pattern[] = "/tmp/corvalo-bench-pg.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = pattern;
  // The server refuses to run as root; it runs as postgres then.
  if (::geteuid() == 0) RunToEnd({"/usr/bin/chown", "postgres:", directory_.string()}, "/dev/null");
  port_ = FreeLoopbackPort();
  const std::string log = (directory_ / "initdb.log").string();
  if (RunToEnd(AsServerUser({bindir_ + "/initdb", "-D", (directory_ / "data").string(), "-U", "postgres", "-A", "trust",
                             "-E", "UTF8", "--no-locale"}),
               log) != 0) {
    throw std::runtime_error("initdb failed: " + ReadWhole(log));
  }
  first_port_ = port_;
  Start();
  if (standby_ != Standby::kNone) AddStandby();
}

void PostgresCluster::AddStandby() {
  standby_port_ = FreeLoopbackPort();
  const std::string log = (directory_ / "basebackup.log").string();
  if (RunToEnd(AsServerUser({bindir_ + "/pg_basebackup", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U",
                             "postgres", "-D", (directory_ / "standby").string(), "-R", "-X", "stream", "-c", "fast"}),
               log) != 0) {
    throw std::runtime_error("pg_basebackup failed: " + ReadWhole(log));
  }
  StartServer("standby", standby_port_, "standby.log");
  if (standby_ == Standby::kSynchronous) {
    // Only once the standby is there: a commit before would wait for it.
    Query("postgres", "ALTER SYSTEM SET synchronous_standby_names = '*'");
    Query("postgres", "SELECT pg_reload_conf()");
  }
  for (int waits = 0;
       Query("postgres", "SELECT COUNT(*) FROM pg_stat_replication WHERE state = 'streaming'").find('1') != 0;
       ++waits) {
    if (waits == 400) throw std::runtime_error("the standby does not stream: " + ReadWhole(directory_ / "standby.log"));
    usleep(50000);
  }
}

void PostgresCluster::KillPrimary() {
  std::ifstream pid_file(directory_ / "data/postmaster.pid");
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
  running_ = false;
  for (int waits = 0; waits < 500 && Accepts(port_); ++waits) usleep(10000);
}

void PostgresCluster::PromoteStandby() {
  if (standby_port_ == 0) throw std::runtime_error("there is no standby to promote");
  if (RunToEnd(AsServerUser({bindir_ + "/pg_ctl", "-D", (directory_ / "standby").string(), "-w", "promote"}),
               "/dev/null") != 0) {
    throw std::runtime_error("the standby was not promoted: " + ReadWhole(directory_ / "standby.log"));
  }
  port_ = standby_port_;
  running_ = true;
}

PostgresCluster::~PostgresCluster() {
  for (const char* data : {"standby", "data"}) {
    if (!std::filesystem::exists(directory_ / data / "postmaster.pid")) continue;
    RunToEnd(AsServerUser({bindir_ + "/pg_ctl", "-D", (directory_ / data).string(), "-m", "immediate", "stop"}),
             "/dev/null");
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::string> PostgresCluster::AsServerUser(std::vector<std::string> words) const {
  if (::geteuid() == 0) words.insert(words.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  return words;
}

void PostgresCluster::Start() { StartServer("data", port_, "server.log"); }

void PostgresCluster::StartServer(const std::string& data, uint16_t port, const std::string& log) {
  // Without a standby no commit waits for anything; with one, each waits for
  // its local flush (free: fsync is off) and, synchronous, the standby's.
  const std::string commit = standby_ == Standby::kNone ? " -c synchronous_commit=off" : " -c synchronous_commit=on";
  std::vector<std::string> words = AsServerUser(
      {bindir_ + "/pg_ctl", "-D", (directory_ / data).string(), "-l", (directory_ / log).string(), "-w", "-o",
       "-h 127.0.0.1 -p " + std::to_string(port) + " -k " + directory_.string() + " -c fsync=off" + commit +
           " -c max_connections=500"
           " -c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.track=all",
       "start"});
  // The postmaster and every backend it forks inherit these cores.
  if (!cores_.empty()) words.insert(words.begin(), {"/usr/bin/taskset", "-c", cores_});
  if (RunToEnd(words, "/dev/null") != 0) {
    throw std::runtime_error("PostgreSQL did not start: " + ReadWhole(directory_ / log));
  }
  running_ = true;
}

void PostgresCluster::Stop() {
  RunToEnd(AsServerUser({bindir_ + "/pg_ctl", "-D", (directory_ / "data").string(), "-m", "fast", "-w", "stop"}),
           "/dev/null");
  running_ = false;
}

std::string PostgresCluster::CreateDatabase(const std::string& name) {
  Query("postgres", "CREATE DATABASE " + name);
  Query(name, "CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
  if (standby_port_ == 0) {
    return "postgresql://host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + name + " user=postgres";
  }
  return "postgresql://host=127.0.0.1,127.0.0.1 port=" + std::to_string(first_port_) + "," +
         std::to_string(standby_port_) + " dbname=" + name + " user=postgres target_session_attrs=read-write";
}

namespace {

std::string RunPsql(uint16_t port, const std::string& database, const std::string& sql) {
  return Capture({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p", std::to_string(port), "-U",
                  "postgres", "-d", database, "-v", "ON_ERROR_STOP=1", "-c", sql});
}

}  // namespace

std::string PostgresCluster::Query(const std::string& database, const std::string& sql) const {
  return RunPsql(port_, database, sql);
}

std::string PostgresCluster::QueryStandby(const std::string& database, const std::string& sql) const {
  if (standby_port_ == 0) throw std::runtime_error("there is no standby");
  return RunPsql(standby_port_, database, sql);
}

}  // namespace corvalo::bench
