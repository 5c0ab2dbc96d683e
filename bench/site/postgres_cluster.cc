/*
 * Makes a private PostgreSQL server in a temporary folder, talks to it through the server's own
 * command-line tools and tears it down again. The constructor picks the binaries, creates the
 * folder, runs initdb and then calls Start. Data, logs and the Unix socket live in that folder, so
 * removing it removes the cluster. Stop and Start keep the same data and port, so a connection
 * string from CreateDatabase still holds after a restart.
 */
#include "site/postgres_cluster.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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

PostgresCluster::PostgresCluster(const std::string& cores) : bindir_(NewestBindir()), cores_(cores) {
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
  Start();
}

PostgresCluster::~PostgresCluster() {
  // An immediate stop skips the shutdown checkpoint, which would be wasted on data about to be
  // deleted.
  RunToEnd(AsServerUser({bindir_ + "/pg_ctl", "-D", (directory_ / "data").string(), "-m", "immediate", "stop"}),
           "/dev/null");
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::string> PostgresCluster::AsServerUser(std::vector<std::string> words) const {
  if (::geteuid() == 0) words.insert(words.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  return words;
}

void PostgresCluster::Start() {
  // With -w pg_ctl waits for the server to be ready, so a query can follow Start directly.
  std::vector<std::string> words =
      AsServerUser({bindir_ + "/pg_ctl", "-D", (directory_ / "data").string(), "-l",
                    (directory_ / "server.log").string(), "-w", "-o",
                    "-h 127.0.0.1 -p " + std::to_string(port_) + " -k " + directory_.string() +
                        " -c fsync=off -c synchronous_commit=off -c max_connections=500"
                        " -c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.track=all",
                    "start"});
  // The postmaster and every backend it forks inherit these cores.
  if (!cores_.empty()) words.insert(words.begin(), {"/usr/bin/taskset", "-c", cores_});
  if (RunToEnd(words, "/dev/null") != 0) {
    throw std::runtime_error("PostgreSQL did not start: " + ReadWhole(directory_ / "server.log"));
  }
  running_ = true;
}

void PostgresCluster::Stop() {
  RunToEnd(AsServerUser({bindir_ + "/pg_ctl", "-D", (directory_ / "data").string(), "-m", "fast", "-w", "stop"}),
           "/dev/null");
  running_ = false;
}

std::string PostgresCluster::CreateDatabase(const std::string& name) {
  // The name goes unquoted into the SQL, where PostgreSQL folds it to lower case, but is used as
  // written to connect, so pass a plain lower-case identifier. Extensions belong to one database,
  // hence the second query inside the new one.
  Query("postgres", "CREATE DATABASE " + name);
  Query(name, "CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
  return "postgresql://host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + name + " user=postgres";
}

std::string PostgresCluster::Query(const std::string& database, const std::string& sql) const {
  return Capture({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U",
                  "postgres", "-d", database, "-v", "ON_ERROR_STOP=1", "-c", sql});
}

}  // namespace corvalo::bench
