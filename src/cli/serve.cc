#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "corvalo/classes.h"
#include "db/server_limits.h"
#include "db/session_pool.h"
#include "host/random_id.h"
#include "host/time_zone.h"
#include "server/config.h"
#include "server/http_server.h"
#include "server/log.h"
#include "server/secret_file.h"
#include "server/site.h"
#include "store/helper.h"
#include "store/room_list.h"
#include "store/schema.h"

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

// What a start would do up to listening, changing nothing: the database is
// opened but not laid out, and a missing secret file is not created.
int CheckConfig(const server::ServerConfig& config, const std::string& config_path) {
  {
    auto connection = store::OpenDatabase(config.db);
    const std::string warning = SessionsWarning(*connection, config, server::SizeHost(config, server::UsableCpus()));
    connection->Close();
    if (!warning.empty()) std::cout << "corvalo serve: " << warning << "\n";
  }
  db::SessionPool::Discard(config.db);
  std::string secret;
  if (config.secret || std::filesystem::exists(config.secret_file)) {
    secret = server::LoadSecret(config.secret, config.secret_file);
  } else {
    secret = host::RandomBytes(32);  // the first start writes the file
  }
  server::Site site(config, config_path.empty() ? "(defaults)" : config_path, secret, LibraryClasses());
  std::cout << "corvalo serve: " << (config_path.empty() ? "the defaults" : config_path) << " can be served\n";
  return kDone;
}

}  // namespace

int Serve(const Arguments& args) {
  if (!args.operands.empty()) throw UsageError{"serve takes no operand"};
  try {
    const std::string config_path = args.Flag("--config", "");
    server::ServerConfig config = config_path.empty() ? server::ServerConfig() : server::LoadConfigFile(config_path);
    config.listen = args.Flag("--listen", config.listen);
    config.db = args.Flag("--db", config.db);
    std::optional<server::ListenAddress> address = server::ParseListenAddress(config.listen);
    if (!address) throw UsageError{"--listen takes HOST:PORT"};
    // Dates are shown in the site's zone; set while no other thread runs.
    if (!config.time_zone.empty()) host::UseTimeZone(config.time_zone);

    const bool check_only = args.flags.count("--check-config") != 0;
    if (check_only) return CheckConfig(config, config_path);
    const server::HostSizing sizing = server::SizeHost(config, server::UsableCpus());
    std::string sessions_warning;
    {
      // A new database gets its tables and a first room, once, however many
      // hosts start together.
      auto connection = store::OpenDatabase(config.db);
      store::CreateSchema(*connection, store::AddFirstRoom);
      sessions_warning = SessionsWarning(*connection, config, sizing);
      connection->Close();
    }
    db::SessionPool::For(config.db)->SetMaxIdle(sizing.database_sessions);
    const std::string secret = server::LoadSiteSecret(config.secret, config.secret_file, config.db);
    server::Site site(config, config_path.empty() ? "(defaults)" : config_path, secret, LibraryClasses());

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
    server::HttpServer http(options, site.router());
    server::SetLogOrigin(address->host, http.port());
    if (!sessions_warning.empty()) server::LogLine(sessions_warning);
    if (http.connection_ceiling() < kFewConnections) {
      server::LogLine("warning: the descriptor limit lets this host serve only " +
                      std::to_string(http.connection_ceiling()) +
                      " connections at once; raise LimitNOFILE (ulimit -n) for more");
    }
    std::cout << "corvalo: serving http://" << address->host << ":" << http.port() << "/" << std::endl;
    http.Run();
    if (http.cut_off()) {
      // A page still waits past the grace (on the database, say): end now
      // rather than wait for it, as a stop is bounded in time.
      std::fflush(nullptr);
      std::_Exit(kDone);
    }
    db::SessionPool::Discard(config.db);
    return kDone;
  } catch (const UsageError&) {
    throw;
  } catch (...) {
    return ReportFailure("serve");
  }
}

}  // namespace corvalo::cli
