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

class PostgresCluster {
 public:
  // Makes and starts the cluster on `cores` ("8-10"; empty: any). Throws
  // std::runtime_error with the server's log when it cannot.
  explicit PostgresCluster(const std::string& cores);
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // A new empty database `name` with pg_stat_statements; returns its SOCI
  // connection string.
  std::string CreateDatabase(const std::string& name);
  // The answer of one statement run by psql in `database`: rows on lines,
  // fields split by '|'. Throws when psql fails (the server is down).
  std::string Query(const std::string& database, const std::string& sql) const;

  // A fast shutdown (sessions cut, as an operator's stop does) and a start.
  void Stop();
  void Start();

  uint16_t port() const { return port_; }

 private:
  std::vector<std::string> AsServerUser(std::vector<std::string> words) const;

  std::filesystem::path directory_;
  std::string bindir_;
  std::string cores_;
  uint16_t port_ = 0;
  bool running_ = false;
};

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_POSTGRES_CLUSTER_H_
