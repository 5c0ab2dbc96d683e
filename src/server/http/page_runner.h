// Running a dynamic page: a callback that drives the component with an
// HttpPageContext, turned into an HTTP response.
//
// The page is sent as it was written, with Content-Type text/html (UTF-8)
// and Cache-Control no-store. A failure inside the component ends the page
// with status 500: what was written so far, then the error's number, source
// and description, HTML-encoded, and one line in the log through the page's
// Server().Log (named by its path and QUERY, secrets masked). Any other
// exception does the same with a generic text, since its message may say
// more than a visitor should see. A failed page keeps none of the headers it
// had set, so a half-done login sets no cookie.
//
// A long page goes out while it runs (PageOutput in http_page_context.h):
// once its status and headers are sent a failure cannot become a 500 any
// more, so the answer is cut off instead (HttpResponse::cut_off: the
// connection closes without ending it) and the log line says so. A visitor
// who closes the connection ends the page at its next write, with one line
// in the log.
#ifndef CORVALO_SERVER_HTTP_PAGE_RUNNER_H_
#define CORVALO_SERVER_HTTP_PAGE_RUNNER_H_

#include <atomic>
#include <cstdint>
#include <functional>

#include "server/http/http_message.h"
#include "server/http/http_page_context.h"
#include "server/http/router.h"

namespace corvalo::server {

using Page = std::function<void(HttpPageContext& page)>;

// Runs `page` for the request and fills `response`. Never throws, except
// when memory runs out, and db::WouldWait or MoveToWorker (bounded_worker.h),
// which ask the server to run the page again elsewhere.
void RunPage(const HttpRequest& request, HttpResponse& response, const PageHost& host, const Page& page);

// A router handler that runs `page`; `host` must outlive the handler.
Router::Handler PageHandler(const PageHost& host, Page page);

// The load of the page threads, for /metrics: requests handed to the page
// threads that no thread has taken up yet. The HTTP server counts them; one
// count for every server of the process (a host runs one).
struct PagePoolLoad {
  std::atomic<int64_t> queued{0};
};
PagePoolLoad& PagePool();

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_PAGE_RUNNER_H_
