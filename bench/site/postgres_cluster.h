// A throw-away PostgreSQL cluster for one bench run, as tools/with-postgres
// makes one (loopback, a free port, trust, fsync off), here owned by the
// bench so that a fault run can stop and start it, with pg_stat_statements
// loaded and the server pinned to cores of its own. Removed when the object
// goes.
#ifndef CORVALO_BENCH_SITE_POSTGRES_CLUSTER_H_
#define CORVALO_BENCH_SITE_POSTGRES_CLUSTER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvalo::bench {

// Beside the primary, a streaming standby or none.
enum class Standby { kNone, kAsynchronous, kSynchronous };

class PostgresCluster {
 public:
  // Makes and starts the cluster on `cores` ("8-10"; empty: any). Throws
  // std::runtime_error with the server's log when it cannot. With a standby
  // (pg_basebackup -R of the running primary, on a port of its own, the same
  // cores), commits wait for the local flush (synchronous_commit on, fsync
  // still off), and with kSynchronous for the standby's flush too.
  explicit PostgresCluster(const std::string& cores, Standby standby = Standby::kNone);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // A new empty database `name` with pg_stat_statements; returns its SOCI
  // connection string, which names the standby too when there is one (the
  // hosts then take whichever server takes writes).
  std::string CreateDatabase(const std::string& name);
  // The answer of one statement run by psql in `database`: rows on lines,
  // fields split by '|'. Throws when psql fails (the server is down).
  std::string Query(const std::string& database, const std::string& sql) const;
  // The same on the standby (read only until promoted).
  std::string QueryStandby(const std::string& database, const std::string& sql) const;

  // A fast shutdown (sessions cut, as an operator's stop does) and a start.
  void Stop();
  void Start();

  // The primary's machine dies: the server and every process of it get
  // SIGKILL at once. Then the standby is promoted (pg_ctl promote -w, as a
  // failover manager would); Query goes to it from then on.
  void KillPrimary();
  void PromoteStandby();

  uint16_t port() const { return port_; }

 private:
  std::vector<std::string> AsServerUser(std::vector<std::string> words) const;

  // Starts the server of folder `data` on `port`.
  void StartServer(const std::string& data, uint16_t port, const std::string& log);
  void AddStandby();

  std::filesystem::path directory_;
  std::string bindir_;
  std::string cores_;
  Standby standby_ = Standby::kNone;
  uint16_t port_ = 0;          // the primary's, the standby's once promoted
  uint16_t first_port_ = 0;    // the first primary's
  uint16_t standby_port_ = 0;  // 0 without a standby
  bool running_ = false;
};

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_POSTGRES_CLUSTER_H_
