// Routing of requests to handlers by method and path.
//
// Routes are registered before the server starts and never change while it
// runs, so Dispatch may be called from every worker thread at once. Handlers
// run on a worker thread and may block (a page queries the database); they
// must be safe to call concurrently.
#ifndef CORVALO_SERVER_HTTP_ROUTER_H_
#define CORVALO_SERVER_HTTP_ROUTER_H_

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/http_message.h"

namespace corvalo::server {

class Router {
 public:
  // Fills the response for the request. An exception that escapes becomes a
  // plain 500 page and a log line (page handlers report their own failures
  // through RunPage, see page_runner.h).
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

  // How a handler runs. Blocking handlers (the pages, which wait on the
  // database) run on the server's page threads; inline ones (the health
  // check, the images) never block and run on the network threads, so they
  // answer at once even while every page thread is busy. An inline-first
  // handler is tried on the network thread, where opening a database
  // connection throws db::WouldWait (db/no_wait.h); the server then drops
  // that attempt's answer and runs the handler again on a page thread. Such
  // a handler must change nothing before it opens the database.
  enum class Execution { kBlocking, kInline, kInlineFirst };

  // For an inline-first handler: whether a request is worth trying on the
  // network thread (one likely to be answered from memory). Cheap, and safe
  // to call from every network thread at once.
  using TryInline = std::function<bool(const HttpRequest&)>;

  // A handler for `method` on exactly `path` ("/chat"). A second handler for
  // the same method and path replaces the first.
  // `try_inline` (inline-first only; null: every request) picks the requests
  // tried on the network thread.
  void Add(std::string_view method, std::string_view path, Handler handler, Execution execution = Execution::kBlocking,
           TryInline try_inline = nullptr);

  // A handler for `method` on every path that starts with `prefix` and has no
  // exact route ("/Corvalo/images/"). The longest matching prefix wins.
  void AddPrefix(std::string_view method, std::string_view prefix, Handler handler,
                 Execution execution = Execution::kBlocking);

  // Runs the matching handler. A path with no route answers 404; a path with
  // routes for other methods only answers 405 with an Allow header. HEAD runs
  // the GET handler when there is no HEAD route (the server leaves out the body).
  void Dispatch(const HttpRequest& request, HttpResponse& response) const;

  // How the handler Dispatch would run for the request runs: kInline for
  // the 404 and 405 answers; kInlineFirst only for a request its TryInline
  // picks, otherwise kBlocking.
  Execution ExecutionOf(const HttpRequest& request) const;

  // From now on every request goes to `next` instead, for good: a host that
  // starts before its database answers serves a router of its own until the
  // site is ready. Call once; `next` must outlive this router. A request
  // whose execution was asked of this router may be dispatched to `next`,
  // so this router should run its pages as blocking.
  void HandOver(const Router& next);

 private:
  struct Entry {
    std::string method;
    Handler handler;
    Execution execution;
    TryInline try_inline;
  };
  struct Methods {
    std::vector<Entry> handlers;
    const Entry* Find(std::string_view method) const;
    std::string Allow() const;
  };
  static void Put(Methods& methods, std::string_view method, Handler handler, Execution execution,
                  TryInline try_inline);
  const Methods* Match(std::string_view path) const;

  std::map<std::string, Methods, std::less<>> exact_;
  std::vector<std::pair<std::string, Methods>> prefixes_;  // longest first
  std::atomic<const Router*> next_{nullptr};
};

// Registers GET /healthz answering "ok" (text/plain, not cached), for load
// balancers and benchmarks.
void AddHealthCheck(Router& router);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_ROUTER_H_
