/*
 * Answers a readiness check by opening the database, probing it and closing the connection; an
 * exception from one of these steps counts as a database error and turns the 200 into a 503.
 */
#include "server/site/readiness.h"

#include "store/schema/database_routines.h"
#include "store/site/site_metrics.h"

namespace corvalo::server {

Router::Handler ReadinessHandler(std::string connect_string, SiteMetrics& metrics) {
  return [connect_string = std::move(connect_string), &metrics](const HttpRequest&, HttpResponse& response) {
    bool ready = true;
    try {
      auto connection = store::OpenDatabase(connect_string);
      store::ProbeStore(*connection);
      // Closed inside the try, so a failure to close also means not ready.
      connection->Close();
    } catch (const std::exception&) {
      metrics.CountDatabaseError();
      ready = false;
    }
    response.status = ready ? 200 : 503;
    response.body = ready ? "ready" : "not ready";
    response.SetHeader("Content-Type", "text/plain; charset=utf-8");
    response.SetHeader("Cache-Control", "no-store");
  };
}

}  // namespace corvalo::server
