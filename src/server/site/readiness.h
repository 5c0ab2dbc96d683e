// GET /readyz: whether this host can serve pages now, for a load balancer.
// /healthz (router.h) says the process runs; /readyz also asks the database
// one trivial question (store::ProbeStore) through the page pool, as a page
// would: 200 "ready" when it answers, 503 "not ready" otherwise. The
// database's message stays out of the answer: it may name the server.
#ifndef CORVALO_SERVER_SITE_READINESS_H_
#define CORVALO_SERVER_SITE_READINESS_H_

#include <string>

#include "server/http/router.h"
#include "server/site/metrics.h"

namespace corvalo::server {

// A blocking handler; `metrics` counts a failure and must outlive it.
Router::Handler ReadinessHandler(std::string connect_string, SiteMetrics& metrics);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_READINESS_H_
