// The site of one bench run: a fresh database (an SQLite file, or a new
// database of the bench's PostgreSQL cluster), rooms made with the `corvalo`
// verbs, one host or several behind the proxy, and the database's own counts
// read before and after a measured stretch.
#ifndef CORVALO_BENCH_SITE_BENCH_SITE_H_
#define CORVALO_BENCH_SITE_BENCH_SITE_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "site/chat_host.h"
#include "site/postgres_cluster.h"
#include "site/proxy.h"
#include "site/window_load.h"

namespace corvalo::bench {

struct SiteOptions {
  PostgresCluster* cluster = nullptr;   // null: SQLite
  std::vector<std::string> host_cores;  // one entry per host ("0-3")
  std::string proxy_cores;              // with more than one host
  int rooms = 10;
  int refresh_ms = 2000;
  int windows = 1000;    // sizes the proxy's connections
  int page_threads = 0;  // each host's [server] threads; 0 leaves the host's default
  // The package's [limits]; off for the closed loops, whose clients all come
  // from one address and post faster than a visitor may.
  bool shipped_limits = true;
};

// What the database did, as counted by itself (PostgreSQL), and what the
// hosts say of themselves (/metrics).
struct DatabaseCounts {
  double commits = 0;
  double statements = -1;  // pg_stat_statements; -1 on SQLite
  double rows_returned = 0;
  double requests = 0;          // the hosts' answered requests
  double statements_sent = 0;   // the statements the hosts sent, both engines
  double host_cpu_seconds = 0;  // user and system CPU of the hosts' processes
  double connections_open = 0;  // the hosts' connections now (a gauge)
  double closed_idle = 0;       // idle connections the hosts closed to make room at their ceiling
  double refused = 0;           // connections the hosts closed at accept, every reason
};

class BenchSite {
 public:
  // Makes the database `name` and its rooms, and starts the hosts (and the
  // proxy in front of several). Throws std::runtime_error naming what failed.
  BenchSite(const std::string& name, const SiteOptions& options);
  ~BenchSite();
  BenchSite(const BenchSite&) = delete;
  BenchSite& operator=(const BenchSite&) = delete;

  // Where windows go: the proxy's port with several hosts, else the host's.
  uint16_t door() const;
  ChatHost& host(size_t i) { return *hosts_.at(i); }
  size_t host_count() const { return hosts_.size(); }
  const std::vector<int>& rooms() const { return rooms_; }
  const std::string& connect_string() const { return connect_string_; }
  bool on_postgresql() const { return options_.cluster != nullptr; }

  DatabaseCounts Counts() const;
  // Active sessions of the site's database by what they wait for
  // ("Lock/transactionid", "running" when not waiting), one sample.
  std::vector<std::pair<std::string, int>> Waits() const;

  // On PostgreSQL, the `count` statements that took the database the most
  // time since the site began, one line each (total and mean time, calls,
  // rows a call, buffers a call, the statement's start); none on SQLite.
  std::vector<std::string> HeaviestStatements(int count) const;
  // The acknowledged saves the database does not hold, read room by room
  // with `corvalo history`.
  std::vector<SavedMessage> Missing(const std::vector<SavedMessage>& acknowledged) const;

 private:
  std::string Verb(const std::vector<std::string>& words) const;

  SiteOptions options_;
  std::string database_;
  std::string connect_string_;
  std::filesystem::path directory_;
  std::vector<int> rooms_;
  std::vector<std::unique_ptr<ChatHost>> hosts_;
  std::unique_ptr<Proxy> proxy_;
};

// The configuration every host of a bench site runs: a random shared secret,
// the refresh period, the list paged and the [limits] as the package ships
// them (packaging/corvalo.ini; each window comes from an address of its own).
// `page_threads` 0 leaves the host's own count; without `shipped_limits`, no
// limit meant for visitors. Throws std::runtime_error
// when the shipped file cannot be read.
std::string HostConfig(int refresh_ms, bool behind_proxy, int page_threads = 0, bool shipped_limits = true);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_BENCH_SITE_H_
