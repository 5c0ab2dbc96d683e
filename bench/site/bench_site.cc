/*
 * Builds a whole chat site for a load run, measures it and takes it down again. The constructor
 * makes a database and its rooms with the program's own command line, then starts the hosts on one
 * shared configuration and, when there are several, a proxy in front of them. Load goes to the
 * port door() gives, while the counters are read from each host directly. With a PostgreSQL
 * cluster, the server's statistics views add its own counts, waits and heaviest statements; on
 * SQLite these stay empty or at their defaults. After a run, acknowledged messages can be checked
 * against the saved history.
 */
#include "site/bench_site.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "host/random_id.h"

namespace corvalo::bench {

namespace {

// Empty lines are dropped, so empty output gives an empty list.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// An empty field counts as 0, where std::stod would throw.
double Number(const std::string& text) { return text.empty() ? 0 : std::stod(text); }

}  // namespace

// The [limits] section the package ships (packaging/corvalo.ini), header
// and keys as written there.
std::string ShippedLimits() {
  const std::string path = std::string(CORVALO_SOURCE_DIR) + "/packaging/corvalo.ini";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string limits;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // Each section header switches copying on or off, so the text runs from the [limits] line up
    // to the next header or the end of the file.
    if (!line.empty() && line[0] == '[') inside = line.rfind("[limits]", 0) == 0;
    if (inside) limits += line + "\n";
  }
  if (limits.empty()) throw std::runtime_error(path + " has no [limits] section");
  return limits;
}

// The secret is random, so two calls give configurations whose hosts do not share one. With
// page_threads at 0 the threads line is left out and the host's own default holds.
std::string HostConfig(int refresh_ms, bool behind_proxy, int page_threads, bool shipped_limits) {
  std::string config = "[server]\nsecret = " + host::RandomId(32) + "\n";
  if (page_threads > 0) config += "threads = " + std::to_string(page_threads) + "\n";
  if (behind_proxy) config += "trusted_proxies = 127.0.0.1/32\n";
  // The list paged as the shipped configuration pages it (packaging/corvalo.ini).
  config += "[chat]\nRefreshRate = " + std::to_string(refresh_ms) + "\nMaxMsgDisp = 50\n";
  // The limits as a site ships them: every window comes from an address of
  // its own, as visitors do.
  config += shipped_limits ? ShippedLimits()
                           : "[limits]\nmessages = 0\nmessages_per_address = 0\nlogins_per_minute = 0\n"
                             "connections_per_address = 1000000\n";
  return config;
}

// The order matters: the schema must exist before rooms are added, the rooms before their ids are
// read, and the hosts' ports before the proxy is made.
BenchSite::BenchSite(const std::string& name, const SiteOptions& options) : options_(options), database_(name) {
  directory_ = std::filesystem::temp_directory_path() / ("corvalo-bench-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory_);
  connect_string_ = options.cluster != nullptr ? options.cluster->CreateDatabase(name)
                                               : "sqlite3://db=" + (directory_ / "chat.db").string();
  Verb({"init-db"});
  for (int i = 0; i < options.rooms; ++i) Verb({"rooms", "add", "Bench " + std::to_string(i + 1)});
  // The rooms added, not the first room a new database may come with.
  for (const std::string& line : SplitLines(Verb({"rooms", "list"}))) {
    // A line starts with the room's id, then a tab and the name. stoi stops at the tab, so "3",
    // tab, "Bench 2" gives 3.
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && line.compare(tab + 1, 6, "Bench ") == 0) rooms_.push_back(std::stoi(line));
  }
  if (rooms_.size() != static_cast<size_t>(options.rooms)) throw std::runtime_error("the rooms were not all made");
  const bool several = options.host_cores.size() > 1;
  // One configuration, and so one secret: each host verifies the cookies another signed.
  const std::string config = HostConfig(options.refresh_ms, several, options.page_threads, options.shipped_limits);
  for (const std::string& cores : options.host_cores) {
    hosts_.push_back(std::make_unique<ChatHost>(connect_string_, config, cores));
    hosts_.back()->Start();  // one after the other: the first one settles the schema
  }
  if (several) {
    std::vector<uint16_t> ports;
    for (const auto& host : hosts_) ports.push_back(host->port());
    // At least one worker, which also avoids dividing by zero. The last argument is a share for
    // each worker with 1,024 to spare: 19,000 windows, 190 rooms and 2 workers give 19,380 / 2 +
    // 1,024 = 10,714.
    const int workers = std::max(1, CoreCount(options.proxy_cores));
    // Each window holds a connection to the proxy, and the proxy some to the hosts.
    proxy_ =
        std::make_unique<Proxy>(ports, options.proxy_cores, (options.windows + 2 * options.rooms) / workers + 1024);
  }
}

// The proxy goes before the hosts it forwards to, and the hosts before the directory, which holds
// the database file on SQLite. The error code keeps remove_all from throwing out of the
// destructor.
BenchSite::~BenchSite() {
  proxy_.reset();
  hosts_.clear();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

// With one host there is no proxy and its own port is the door, so options.host_cores must name at
// least one host.
uint16_t BenchSite::door() const { return proxy_ ? proxy_->port() : hosts_.front()->port(); }

std::string BenchSite::Verb(const std::vector<std::string>& words) const {
  // The --db option goes right after the first word: "rooms", "add", "Bench 1" runs as rooms --db,
  // the connect string, add, "Bench 1". The list must not be empty.
  std::vector<std::string> argv = {CORVALO_BINARY, words.front(), "--db", connect_string_};
  argv.insert(argv.end(), words.begin() + 1, words.end());
  return Capture(argv);
}

// The hosts' figures are summed over all of them. They are running totals, apart from the open
// connections, so the cost of a period is the difference between two calls.
DatabaseCounts BenchSite::Counts() const {
  DatabaseCounts counts;
  for (const auto& host : hosts_) {
    const std::string metrics = ReadMetrics(host->port());
    counts.requests += SumOfSeries(metrics, "corvalo_http_requests_total");
    counts.statements_sent += SumOfSeries(metrics, "corvalo_database_statements_total");
    counts.host_cpu_seconds += host->CpuSeconds();
    counts.connections_open += SumOfSeries(metrics, "corvalo_connections_open");
    counts.closed_idle += SumOfSeries(metrics, "corvalo_connections_closed_idle_total");
    counts.refused += SumOfSeries(metrics, "corvalo_connections_refused_total");
  }
  if (options_.cluster == nullptr) return counts;
  // The row comes back as text with a bar between the columns: "120|4500" is 120 commits and 4,500
  // rows.
  std::istringstream row(options_.cluster->Query(
      database_, "SELECT xact_commit, tup_returned FROM pg_stat_database WHERE datname = current_database()"));
  std::string commits, rows;
  std::getline(row, commits, '|');
  std::getline(row, rows);
  counts.commits = Number(commits);
  counts.rows_returned = Number(rows);
  // The coalesce makes the sum 0 when no statement is recorded, so there is a line for front() to
  // take.
  counts.statements = Number(
      SplitLines(options_.cluster->Query(database_,
                                         "SELECT coalesce(sum(calls), 0) FROM pg_stat_statements s JOIN pg_database "
                                         "d ON d.oid = s.dbid WHERE d.datname = current_database()"))
          .front());
  return counts;
}

// One sample of what the active sessions wait for at this moment. An active session with no wait
// event counts as 'running', and the sampling session leaves itself out by its process id.
std::vector<std::pair<std::string, int>> BenchSite::Waits() const {
  std::vector<std::pair<std::string, int>> waits;
  if (options_.cluster == nullptr) return waits;
  try {
    for (const std::string& line : SplitLines(options_.cluster->Query(
             database_,
             "SELECT coalesce(wait_event_type || '/' || wait_event, 'running'), count(*) FROM pg_stat_activity "
             "WHERE datname = current_database() AND state = 'active' AND pid <> pg_backend_pid() GROUP BY 1"))) {
      // Splits at the last bar, which stands before the count: "Lock/transactionid|3" gives the
      // name and 3.
      const size_t bar = line.rfind('|');
      waits.emplace_back(line.substr(0, bar), std::stoi(line.substr(bar + 1)));
    }
  } catch (const std::exception&) {
    // The server is down (a fault run): no sample.
  }
  return waits;
}

// Runs of white space in a query are folded to one blank, so a statement written over several
// lines still comes back as one line and one entry.
std::vector<std::string> BenchSite::HeaviestStatements(int count) const {
  std::vector<std::string> lines;
  if (options_.cluster == nullptr) return lines;
  for (const std::string& line : SplitLines(options_.cluster->Query(
           database_,
           "SELECT format('%s ms in all, %s ms mean, %s calls, %s rows a call, %s buffers a call: %s',"
           " round(total_exec_time::numeric), round(mean_exec_time::numeric, 3), calls,"
           " round(rows::numeric / greatest(calls, 1), 1),"
           " round((shared_blks_hit + shared_blks_read)::numeric / greatest(calls, 1), 1),"
           " left(regexp_replace(query, '\\s+', ' ', 'g'), 150))"
           " FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid"
           " WHERE d.datname = current_database() ORDER BY total_exec_time DESC LIMIT " +
               std::to_string(count)))) {
    lines.push_back(line);
  }
  return lines;
}

// Returns the acknowledged messages that the saved history lacks. Each room's history is fetched
// once, at its first message, so messages saved after that fetch would be reported missing.
std::vector<SavedMessage> BenchSite::Missing(const std::vector<SavedMessage>& acknowledged) const {
  std::map<int, std::string> history;
  std::vector<SavedMessage> missing;
  for (const SavedMessage& message : acknowledged) {
    auto it = history.find(message.room);
    if (it == history.end()) {
      it = history.emplace(message.room, Verb({"history", std::to_string(message.room), "--format", "tsv"})).first;
    }
    // A whole field: "m1-2" must not be found inside "m1-23".
    const std::string& text = it->second;
    const std::string wanted = message.text();
    bool found = false;
    // A match counts when a tab or the start of the text stands before it and a tab, a newline or
    // the end after it. Otherwise the search goes on one character further.
    for (size_t at = text.find(wanted); at != std::string::npos && !found; at = text.find(wanted, at + 1)) {
      const size_t end = at + wanted.size();
      found = (at == 0 || text[at - 1] == '\t') && (end == text.size() || text[end] == '\t' || text[end] == '\n');
    }
    if (!found) missing.push_back(message);
  }
  return missing;
}

}  // namespace corvalo::bench
