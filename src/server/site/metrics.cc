/*
 * Counts and times requests in memory and writes the counts out as Prometheus text. Counted wraps
 * a route's handler and gives it a Route with one or more Series; the wrapper adds to these
 * through relaxed atomics while requests run, and Render reads them without stopping anyone.
 * MetricsHandler ties this to a request: it checks the client's address, reads the site's counts
 * from the database and hands them to Render, or hands it null when the database fails. Routes
 * have to be registered before serving starts, because the route list has no lock.
 */
#include "server/site/metrics.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "core/chat_requests.h"
#include "db/connection.h"
#include "db/no_wait.h"
#include "server/http/bounded_worker.h"
#include "server/http/http_page_context.h"
#include "server/http/http_server.h"
#include "server/http/page_runner.h"
#include "store/schema/database_routines.h"

namespace corvalo::server {
namespace {

// One label per row of the chat's requests, in the table's order, then the
// two catch-alls: no QUERY, and a value no row names (both enter the room).
size_t QueryCount() { return core::ChatRequests().size() + 2; }
// With a table of 10 rows, indexes 0 to 9 are the rows, 10 is "none", 11 is "other", and
// QueryCount is 12.
size_t NoQuery() { return core::ChatRequests().size(); }
size_t OtherQuery() { return core::ChatRequests().size() + 1; }

std::string_view QueryLabel(size_t index) {
  // The two catch-alls are tested first because their indexes lie past the end of the table.
  if (index == NoQuery()) return "none";
  if (index == OtherQuery()) return "other";
  return core::ChatRequests()[index].query;
}

// Upper bounds in seconds: a heartbeat takes a millisecond or two, a slow
// page under load a second.
constexpr double kBuckets[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
// Requests slower than the last bound have no slot here; they show up in the +Inf line, which
// Render takes from the series' count.
constexpr size_t kBucketCount = std::size(kBuckets);

size_t QueryIndex(const HttpRequest& request) {
  const std::string query = HttpRequestValues(request).Value("QUERY");
  if (query.empty()) return NoQuery();
  const core::ChatRequest* row = core::FindChatRequest(query);
  // The row points into the table, so its distance from the start is its index. A visitor's own
  // text is not used as a label.
  return row == nullptr ? OtherQuery() : static_cast<size_t>(row - core::ChatRequests().data());
}

std::string Seconds(double value) {
  char text[32];
  // Six decimals keep whole microseconds: 1500 of them, as 0.0015 seconds, become "0.001500".
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// A bucket's bound as Prometheus writes it ("0.005", "1").
std::string Bound(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Prometheus expects these two lines once per metric, ahead of its samples, so Render calls this
// before each group.
void Header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

}  // namespace

// The numbers of one label set. Each is atomic by itself, but they are not updated as one, so a
// scrape during a request may see it in some of them and not yet in others.
struct SiteMetrics::Series {
  std::array<std::atomic<uint64_t>, 5> by_class{};  // 1xx to 5xx
  // Cumulative: a slot counts the requests that took at most its bound, not those between two
  // bounds.
  std::array<std::atomic<uint64_t>, kBucketCount> buckets{};
  std::atomic<uint64_t> count{0};
  // The summed time is kept as whole microseconds, so an integer addition is enough; Render turns
  // it into seconds.
  std::atomic<uint64_t> micros{0};
};

struct SiteMetrics::Route {
  std::string name;
  bool by_query = false;
  std::vector<Series> series;  // one per QUERY label, or one

  // Sizes the vector once and for good: atomics can be neither copied nor moved, so the series
  // could not be relocated by later growth.
  Route(std::string route, bool query) : name(std::move(route)), by_query(query), series(query ? QueryCount() : 1) {}
};

// Defined here, as is the destructor, because the header only declares Route, and destroying a
// unique_ptr to it needs the full type.
SiteMetrics::SiteMetrics() = default;
SiteMetrics::~SiteMetrics() = default;

Router::Handler SiteMetrics::Counted(std::string route, Router::Handler handler, bool by_query, bool blocking) {
  // The wrapper below keeps this reference. It stays good while routes_ grows, since the vector
  // moves the unique_ptrs and not the Routes they own.
  Route& counted = *routes_.emplace_back(std::make_unique<Route>(std::move(route), by_query));
  return [this, &counted, handler = std::move(handler), blocking](const HttpRequest& request, HttpResponse& response) {
    Series& series = counted.series[counted.by_query ? QueryIndex(request) : 0];
    // An attempt on a network thread (inline-first, under a NoWaitScope)
    // holds no page thread, nor a handler moved to a worker's thread;
    // whatever way the handler leaves, it counts off.
    struct Busy {
      // Null when this run does not count as a busy page thread; the destructor then leaves the
      // gauge alone.
      std::atomic<int64_t>* count;
      ~Busy() {
        if (count != nullptr) count->fetch_sub(1, std::memory_order_relaxed);
      }
    } busy{blocking && !db::NoWaitScope::Active() && !BoundedWorker::OnAnyWorkerThread() ? &busy_ : nullptr};
    // Nothing between the guard's construction and this addition can throw, so the guard's
    // subtraction is matched by one addition.
    if (busy.count != nullptr) busy_.fetch_add(1, std::memory_order_relaxed);
    // A steady clock, so that setting the system time does not distort a duration.
    const auto start = std::chrono::steady_clock::now();
    auto record = [&] {
      const auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      const int status_class = response.status / 100;
      // 404 / 100 is 4 and goes to slot 3, which Render labels "4xx". A status outside 100 to 599
      // enters no class but still counts in the histogram.
      if (status_class >= 1 && status_class <= 5) {
        series.by_class[static_cast<size_t>(status_class - 1)].fetch_add(1, std::memory_order_relaxed);
      }
      const double seconds = static_cast<double>(micros) / 1e6;
      for (size_t i = 0; i < kBucketCount; ++i) {
        // There is no break, because the buckets are cumulative: a request of 0.03 seconds adds to
        // 0.05 and the seven bounds above it.
        if (seconds <= kBuckets[i]) series.buckets[i].fetch_add(1, std::memory_order_relaxed);
      }
      series.micros.fetch_add(static_cast<uint64_t>(micros), std::memory_order_relaxed);
      series.count.fetch_add(1, std::memory_order_relaxed);
    };
    // The two named exceptions must be caught ahead of the catch-all, or a request that is merely
    // handed on would be counted as a 500.
    try {
      handler(request, response);
    } catch (const db::WouldWait&) {
      throw;  // not answered here: counted where it runs again
    } catch (const MoveToWorker&) {
      throw;
    } catch (...) {
      // Set before record(), which takes the status class from the response.
      response.status = 500;  // what the router makes of it
      record();
      throw;
    }
    record();
  };
}

// Builds the whole answer in one string. Label values go in unescaped, so a route name must not
// hold a quote, a backslash or a line feed.
std::string SiteMetrics::Render(const store::SiteCounts* counts) const {
  std::string out;
  auto labels = [](const Route& route, size_t query) {
    std::string text = "route=\"" + route.name + "\"";
    if (route.by_query) text += ",query=\"" + std::string(QueryLabel(query)) + "\"";
    return text;
  };
  Header(out, "corvalo_http_requests_total", "counter", "Requests answered, by route, QUERY and status class.");
  for (const auto& route : routes_) {
    for (size_t q = 0; q < route->series.size(); ++q) {
      for (size_t c = 0; c < 5; ++c) {
        const uint64_t n = route->series[q].by_class[c].load(std::memory_order_relaxed);
        // A class appears in the output from its first request on, which keeps unused combinations
        // of route and QUERY out.
        if (n == 0) continue;
        out += "corvalo_http_requests_total{" + labels(*route, q) + ",code=\"" + std::to_string(c + 1) + "xx\"} " +
               std::to_string(n) + "\n";
      }
    }
  }
  Header(out, "corvalo_http_request_duration_seconds", "histogram", "Time spent in the handler, by route and QUERY.");
  for (const auto& route : routes_) {
    for (size_t q = 0; q < route->series.size(); ++q) {
      const Series& s = route->series[q];
      // Read once, so that the +Inf bucket and the _count line, which must be equal, show the same
      // number while requests go on finishing.
      const uint64_t count = s.count.load(std::memory_order_relaxed);
      if (count == 0) continue;
      const std::string l = labels(*route, q);
      for (size_t b = 0; b < kBucketCount; ++b) {
        out += "corvalo_http_request_duration_seconds_bucket{" + l + ",le=\"" + Bound(kBuckets[b]) + "\"} " +
               std::to_string(s.buckets[b].load(std::memory_order_relaxed)) + "\n";
      }
      out += "corvalo_http_request_duration_seconds_bucket{" + l + ",le=\"+Inf\"} " + std::to_string(count) + "\n";
      out += "corvalo_http_request_duration_seconds_sum{" + l + "} " +
             Seconds(static_cast<double>(s.micros.load(std::memory_order_relaxed)) / 1e6) + "\n";
      out += "corvalo_http_request_duration_seconds_count{" + l + "} " + std::to_string(count) + "\n";
    }
  }
  Header(out, "corvalo_page_threads_busy", "gauge", "Page handlers running now.");
  out += "corvalo_page_threads_busy " + std::to_string(busy_.load(std::memory_order_relaxed)) + "\n";
  Header(out, "corvalo_page_threads_queued", "gauge", "Requests waiting for a free page thread.");
  out += "corvalo_page_threads_queued " + std::to_string(PagePool().queued.load(std::memory_order_relaxed)) + "\n";
  const ConnectionCounts& connections = ServerConnections();
  Header(out, "corvalo_connections_open", "gauge", "Connections open now.");
  out += "corvalo_connections_open " + std::to_string(connections.open.load(std::memory_order_relaxed)) + "\n";
  Header(out, "corvalo_connections_ceiling", "gauge",
         "The most connections served at once (under the descriptor limit).");
  out += "corvalo_connections_ceiling " + std::to_string(connections.ceiling.load(std::memory_order_relaxed)) + "\n";
  Header(out, "corvalo_connections_closed_idle_total", "counter",
         "Idle connections closed to make room at the connection ceiling.");
  out += "corvalo_connections_closed_idle_total " +
         std::to_string(connections.closed_idle.load(std::memory_order_relaxed)) + "\n";
  Header(out, "corvalo_connections_closed_crowded_total", "counter",
         "Idle connections closed sooner while more than three quarters of the ceiling were open.");
  out += "corvalo_connections_closed_crowded_total " +
         std::to_string(connections.closed_crowded.load(std::memory_order_relaxed)) + "\n";
  Header(out, "corvalo_connections_refused_total", "counter",
         "Connections closed at accept: at the ceiling with none idle, beyond connections_per_address, or with no "
         "descriptor left.");
  const std::pair<const char*, const std::atomic<uint64_t>*> refused[] = {
      {"ceiling", &connections.refused_ceiling},
      {"address", &connections.refused_address},
      {"descriptors", &connections.refused_descriptors}};
  for (const auto& [reason, count] : refused) {
    out += std::string("corvalo_connections_refused_total{reason=\"") + reason + "\"} " +
           std::to_string(count->load(std::memory_order_relaxed)) + "\n";
  }
  Header(out, "corvalo_database_errors_total", "counter",
         "Database failures met by the pages and the readiness check.");
  out += "corvalo_database_errors_total " + std::to_string(database_errors_.load(std::memory_order_relaxed)) + "\n";
  Header(out, "corvalo_database_statements_total", "counter", "Statements this process sent to the database.");
  out += "corvalo_database_statements_total " + std::to_string(db::StatementsRunInProcess()) + "\n";
  Header(out, "corvalo_database_up", "gauge", "Whether the database answered this scrape.");
  out += counts == nullptr ? "corvalo_database_up 0\n" : "corvalo_database_up 1\n";
  // The room figures are left out, not written as 0, so that a database that is down does not look
  // like an empty chat.
  if (counts == nullptr) return out;
  Header(out, "corvalo_room_visitors_present", "gauge",
         "Visitors present in a room, for the " + std::to_string(store::kBusiestRooms) + " busiest rooms.");
  for (const store::RoomPresence& room : counts->busiest_rooms) {
    out += "corvalo_room_visitors_present{room=\"" + std::to_string(room.id_room) + "\"} " +
           std::to_string(room.present) + "\n";
  }
  Header(out, "corvalo_visitors_present", "gauge", "Visitors present in every room.");
  out += "corvalo_visitors_present " + std::to_string(counts->present) + "\n";
  Header(out, "corvalo_events_stored", "gauge", "Events ever stored: the newest event's number.");
  out += "corvalo_events_stored " + std::to_string(counts->newest_event) + "\n";
  return out;
}

// Goes by the error's source text, so these names must equal the ones the errors are raised with.
// Site::ServeRoom uses it to choose between a 503 and passing the error on.
bool IsDatabaseError(const automation::AutomationError& error) {
  return error.source() == "Corvalo Data Access" || error.source() == "Corvalo Connection";
}

Router::Handler MetricsHandler(SiteMetrics& metrics, std::string connect_string, TrustedProxies metrics_from,
                               TrustedProxies trusted_proxies) {
  return [&metrics, connect_string = std::move(connect_string), metrics_from = std::move(metrics_from),
          trusted_proxies = std::move(trusted_proxies)](const HttpRequest& request, HttpResponse& response) {
    response.SetHeader("Cache-Control", "no-store");
    // Tested before the database is opened, so a refused client causes no database work.
    if (!metrics_from.Contains(ViewOfClient(request, trusted_proxies).address)) {
      SetStatusPage(response, 403);
      return;
    }
    std::optional<store::SiteCounts> counts;
    try {
      auto connection = store::OpenDatabase(connect_string);
      counts = store::ReadSiteCounts(*connection);
      connection->Close();
    } catch (const std::exception&) {
      metrics.CountDatabaseError();
      // The counts may already be filled when Close throws; dropping them makes such a scrape
      // report the database as down.
      counts.reset();
    }
    // Still 200 when the database failed, so that the counts held in memory reach the scraper.
    response.status = 200;
    response.body = metrics.Render(counts ? &*counts : nullptr);
    response.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  };
}

}  // namespace corvalo::server
