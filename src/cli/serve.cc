#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "automation/error.h"
#include "cli/commands.h"
#include "corvalo/classes.h"
#include "db/connect_cause.h"
#include "db/db_error.h"
#include "db/server_limits.h"
#include "db/session_pool.h"
#include "host/random_id.h"
#include "host/secret_mask.h"
#include "host/time_zone.h"
#include "server/config/config.h"
#include "server/config/secret_file.h"
#include "server/http/http_server.h"
#include "server/http/log.h"
#include "server/site/site.h"
#include "server/site/unavailable_page.h"
#include "store/chat/room_list.h"
#include "store/schema/database_routines.h"
#include "store/schema/schema.h"

namespace corvalo::cli {
namespace {

// Below this ceiling a start warns: every open chat window holds a connection.
constexpr size_t kFewConnections = 4096;

// The warning when the site's hosts together may open more sessions than
// the database server allows; "" when they fit, or on SQLite.
std::string SessionsWarning(db::Connection& connection, const server::ServerConfig& config,
                            const server::HostSizing& sizing) {
  const std::optional<long long> allowed = db::MaxConnections(connection);
  if (!allowed) return {};
  const long long each = sizing.most_sessions();
  const long long all = each * config.hosts;
  if (all <= *allowed) return {};
  std::string hosts = config.hosts == 1 ? "1 host" : std::to_string(config.hosts) + " hosts";
  return "warning: " + hosts + " of up to " + std::to_string(each) + " database sessions each may open " +
         std::to_string(all) + ", more than the database server's max_connections of " + std::to_string(*allowed) +
         "; lower [server] threads or database_sessions, or raise max_connections";
}

// Where the database comes from and what it is, the password masked: for
// every message about it.
std::string DatabaseOrigin(const server::ServerConfig& config) {
  return config.db_origin + " = " + host::MaskSecrets(config.db);
}

// What a start needs of the database: its tables, and the site's secret
// (which may live in it).
struct Prepared {
  std::string secret;
  std::string sessions_warning;
};

// ConnectError (the cause) when the database cannot be opened; any other
// failure (a table of another shape, a secret file refused) as it comes.
Prepared PrepareDatabase(const server::ServerConfig& config, const server::HostSizing& sizing) {
  {
    db::Connection probe;
    probe.Open(config.db);
  }
  Prepared prepared;
  // A new database gets its tables and a first room, once, however many
  // hosts start together.
  auto connection = store::OpenDatabase(config.db);
  store::CreateSchema(*connection, store::AddFirstRoom);
  prepared.sessions_warning = SessionsWarning(*connection, config, sizing);
  connection->Close();
  prepared.secret = server::LoadSiteSecret(config.secret, config.secret_file, config.db);
  return prepared;
}

// The error 1100 line of a database the start cannot use.
std::string ConnectFailure(const server::ServerConfig& config, const db::ConnectError& error) {
  return "error 1100: Invalid connection string : " + error.cause() + " (from " + DatabaseOrigin(config) + ")";
}

// The state folder the package's service is given (corvalo.service).
constexpr std::string_view kStateFolder = "/var/lib/corvalo";

// What a start would do up to listening, changing nothing: the database is
// opened but not laid out, and a missing secret file is not created. A
// SQLite file whose folder does not exist yet is not opened: the service
// makes its state folder at its first start.
int CheckConfig(const server::ServerConfig& config, const std::string& config_path) {
  const bool sqlite = config.db.starts_with("sqlite3://");
  const std::string folder = sqlite ? db::SqliteFolderProblem(config.db.substr(10)) : std::string();
  if (folder == "the folder " + std::string(kStateFolder) + " does not exist") {
    std::cout << "corvalo serve: note: " << folder << " yet (" << DatabaseOrigin(config)
              << "); the service creates it at its first start (StateDirectory=corvalo in corvalo.service), "
                 "a start by hand needs it made first\n";
  } else {
    try {
      db::Connection connection;
      connection.Open(config.db);
      const std::string warning = SessionsWarning(connection, config, server::SizeHost(config, server::UsableCpus()));
      connection.Close();
      if (!warning.empty()) std::cout << "corvalo serve: " << warning << "\n";
    } catch (const db::ConnectError& e) {
      std::cerr << "corvalo serve: " << ConnectFailure(config, e) << "\n";
      return kFailed;
    }
    db::SessionPool::Discard(config.db);
  }
  std::string secret;
  if (config.secret || std::filesystem::exists(config.secret_file)) {
    secret = server::LoadSecret(config.secret, config.secret_file);
  } else {
    secret = host::RandomBytes(32);  // the first start writes the file
  }
  server::Site site(config, config_path.empty() ? "(defaults)" : config_path, secret, LibraryClasses());
  for (const std::string& warning : site.warnings()) std::cout << "corvalo serve: warning: " << warning << "\n";
  std::cout << "corvalo serve: " << (config_path.empty() ? "the defaults" : config_path) << " can be served\n";
  return kDone;
}

// Prepares the database again and again until it answers, then hands the
// waiting routes over to the site. Stops the server when the database
// answers with something a start cannot get past.
class SiteStarter {
 public:
  SiteStarter(const server::ServerConfig& config, std::string origin, const server::HostSizing& sizing,
              server::Router& waiting)
      : config_(config), origin_(std::move(origin)), sizing_(sizing), waiting_(waiting) {}

  // Runs on a thread of its own until the site is up, `stop` is asked, or
  // it fails (failed()).
  void Run(std::stop_token stop, server::HttpServer& http, std::string cause) {
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, kRetry, [] { return false; });
        if (stop.stop_requested()) return;
      }
      try {
        Prepared prepared = PrepareDatabase(config_, sizing_);
        Start(prepared);
        return;
      } catch (const db::ConnectError& e) {
        if (e.lasting()) return Fail(http, ConnectFailure(config_, e));
        if (e.cause() != cause) {
          cause = e.cause();
          server::LogLine("still waiting for the database: " + cause);
        }
      } catch (const automation::AutomationError& e) {
        if (e.number() == automation::kObjectErrorBase + 1100) continue;  // went away again
        return Fail(http, e.description());
      } catch (const std::exception& e) {
        return Fail(http, e.what());
      }
    }
  }

  bool failed() const { return failed_; }

 private:
  static constexpr std::chrono::seconds kRetry{1};

  void Start(const Prepared& prepared) {
    db::SessionPool::For(config_.db)->SetMaxIdle(sizing_.database_sessions);
    site_ = std::make_unique<server::Site>(config_, origin_, prepared.secret, LibraryClasses());
    waiting_.HandOver(site_->router());
    server::LogLine("the database answers: serving the site");
    if (!prepared.sessions_warning.empty()) server::LogLine(prepared.sessions_warning);
  }

  void Fail(server::HttpServer& http, const std::string& why) {
    server::LogLine("cannot start the site: " + why);
    failed_ = true;
    http.Stop();
  }

  const server::ServerConfig& config_;
  const std::string origin_;
  const server::HostSizing sizing_;
  server::Router& waiting_;
  std::unique_ptr<server::Site> site_;
  std::atomic<bool> failed_{false};
};

}  // namespace

int Serve(const Arguments& args) {
  if (!args.operands.empty()) throw UsageError{"serve takes no operand"};
  try {
    const std::string config_path = args.Flag("--config", "");
    server::ServerConfig config = config_path.empty() ? server::ServerConfig() : server::LoadConfigFile(config_path);
    config.listen = args.Flag("--listen", config.listen);
    if (args.flags.count("--db") != 0) {
      config.db = args.Flag("--db", config.db);
      config.db_origin = "--db";
    }
    std::optional<server::ListenAddress> address = server::ParseListenAddress(config.listen);
    if (!address) throw UsageError{"--listen takes HOST:PORT"};
    // Dates are shown in the site's zone; set while no other thread runs.
    if (!config.time_zone.empty()) host::UseTimeZone(config.time_zone);

    const bool check_only = args.flags.count("--check-config") != 0;
    if (check_only) return CheckConfig(config, config_path);
    const std::string origin = config_path.empty() ? "(defaults)" : config_path;
    const server::HostSizing sizing = server::SizeHost(config, server::UsableCpus());

    // A host whose database is away starts all the same, answering 503
    // until the database answers (hosts, the database and systemd start in
    // any order); a string that can never work stops it now.
    std::optional<Prepared> prepared;
    std::string cause;
    try {
      prepared = PrepareDatabase(config, sizing);
    } catch (const db::ConnectError& e) {
      if (e.lasting()) {
        std::cerr << "corvalo serve: " << ConnectFailure(config, e) << "\n";
        return kFailed;
      }
      cause = e.cause();
    }
    std::unique_ptr<server::Site> site;
    std::vector<std::string> warnings;
    server::Router waiting;
    if (prepared) {
      db::SessionPool::For(config.db)->SetMaxIdle(sizing.database_sessions);
      site = std::make_unique<server::Site>(config, origin, prepared->secret, LibraryClasses());
      warnings = site->warnings();
    } else {
      // Every setting is checked now, not once the database is back.
      warnings = server::Site(config, origin, host::RandomBytes(32), LibraryClasses()).warnings();
      server::AddWaitingRoutes(waiting);
    }

    server::HttpServerOptions options;
    options.host = address->host;
    options.port = address->port;
    options.access_log = config.access_log || args.flags.count("--access-log") != 0;
    options.connections_per_address = config.connections_per_address;
    options.unlimited_peers = config.trusted_proxies;
    options.threads = sizing.network_threads;
    options.page_threads = sizing.page_threads;
    options.max_connections = config.max_connections;
    // Beside its connections a host holds a descriptor or two per database
    // session (a socket; a SQLite file and its log), its files and its loop.
    options.descriptor_reserve = 64 + 2 * static_cast<size_t>(sizing.most_sessions());
    options.answer_headers = server::AnswerHeaders(config);
    // Declared before the server, which may still run its pages as it goes.
    SiteStarter starter(config, origin, sizing, waiting);
    server::HttpServer http(options, site ? site->router() : waiting);
    server::SetLogOrigin(address->host, http.port());
    for (const std::string& warning : warnings) server::LogLine("warning: " + warning);
    if (http.connection_ceiling() < kFewConnections) {
      server::LogLine("warning: the descriptor limit lets this host serve only " +
                      std::to_string(http.connection_ceiling()) +
                      " connections at once; raise LimitNOFILE (ulimit -n) for more");
    }
    std::jthread starting;
    if (prepared) {
      if (!prepared->sessions_warning.empty()) server::LogLine(prepared->sessions_warning);
    } else {
      server::LogLine("the database does not answer: error 1100: Invalid connection string : " + cause + " (from " +
                      DatabaseOrigin(config) + "); pages answer 503 until it does");
      starting = std::jthread([&starter, &http, cause](std::stop_token stop) { starter.Run(stop, http, cause); });
    }
    std::cout << "corvalo: serving http://" << address->host << ":" << http.port() << "/" << std::endl;
    http.Run();
    if (starting.joinable()) {
      starting.request_stop();
      starting.join();
    }
    if (http.cut_off()) {
      // A page still waits past the grace (on the database, say): end now
      // rather than wait for it, as a stop is bounded in time.
      std::fflush(nullptr);
      std::_Exit(starter.failed() ? kFailed : kDone);
    }
    db::SessionPool::Discard(config.db);
    return starter.failed() ? kFailed : kDone;
  } catch (const UsageError&) {
    throw;
  } catch (...) {
    return ReportFailure("serve");
  }
}

}  // namespace corvalo::cli
