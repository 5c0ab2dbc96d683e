// The site's counts in the Prometheus text format (GET /metrics).
//
// Every route the site registers through Counted is counted and timed: the
// requests by route, by QUERY (on the chat page: one of the chat's QUERY
// names, "none" without one, "other" for anything else, so a visitor cannot
// grow the label set) and by status class, and a latency histogram by route
// and QUERY. The handler's time is measured, not a wait for a free page
// thread. Beside them: the page handlers running now and the requests
// waiting for a page thread (page_runner.h), the connections open, the
// ceiling and those closed to keep under it (http_server.h), the database failures
// the pages and the readiness check met, and, read from the database at each
// scrape (store/site/site_metrics.h), the visitors present (the 20 busiest rooms
// one by one, and all of them) and the events stored.
//
// GET /metrics answers only clients in `metrics_from` ([server]; loopback by
// default), judged by the address the trusted proxies give (a visitor behind
// the site's own proxy is not loopback); others get 403.
#ifndef CORVALO_SERVER_SITE_METRICS_H_
#define CORVALO_SERVER_SITE_METRICS_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/error.h"
#include "server/http/router.h"
#include "server/http/trusted_proxies.h"
#include "store/site/site_metrics.h"

namespace corvalo::server {

class SiteMetrics {
 public:
  SiteMetrics();
  ~SiteMetrics();
  SiteMetrics(const SiteMetrics&) = delete;
  SiteMetrics& operator=(const SiteMetrics&) = delete;

  // Wraps a handler of `route` (its path or prefix, a fixed text) so that each
  // request through it is counted. With `by_query`, requests are told apart
  // by their QUERY value. Register every route before serving; the metrics
  // must outlive the handler. `blocking` handlers count as busy page threads
  // while they run.
  Router::Handler Counted(std::string route, Router::Handler handler, bool by_query, bool blocking);

  // A page or the readiness check met a failure of the database.
  void CountDatabaseError() { database_errors_.fetch_add(1, std::memory_order_relaxed); }

  // The text of GET /metrics, with the counts read from the database; null
  // when it did not answer (corvalo_database_up 0, the counts left out).
  std::string Render(const store::SiteCounts* counts) const;

 private:
  struct Series;
  struct Route;
  std::vector<std::unique_ptr<Route>> routes_;
  std::atomic<int64_t> busy_{0};
  std::atomic<uint64_t> database_errors_{0};
};

// Whether an error a page met is the database's: a failed statement, or a
// connection that could not be opened or closed.
bool IsDatabaseError(const automation::AutomationError& error);

// The handler of GET /metrics: reads the counts through a pooled connection
// of `connect_string`. `metrics` must outlive it.
Router::Handler MetricsHandler(SiteMetrics& metrics, std::string connect_string, TrustedProxies metrics_from,
                               TrustedProxies trusted_proxies);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_METRICS_H_
