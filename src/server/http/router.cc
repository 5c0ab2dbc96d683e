/*
 * Picks the handler for a request in two steps: the path selects a set of methods, from the exact
 * routes first and then from the prefixes, and the request's method selects an entry in that set.
 * Dispatch and ExecutionOf go through the same two lookups, so the execution reported belongs to
 * the handler that would run. Registration changes plain containers without a lock, so it has to
 * be finished before requests arrive; only the hand-over pointer is atomic and may be set while
 * requests are being served.
 */
#include "server/http/router.h"

#include <algorithm>

namespace corvalo::server {

const Router::Entry* Router::Methods::Find(std::string_view method) const {
  for (const Entry& entry : handlers) {
    if (entry.method == method) return &entry;
  }
  // An explicit HEAD entry has already been looked for, so it wins over GET. The recursion is one
  // level deep at most, since "GET" does not reach this line's condition again.
  if (method == "HEAD") return Find("GET");
  return nullptr;
}

std::string Router::Methods::Allow() const {
  std::string allow;
  bool has_get = false;
  bool has_head = false;
  for (const Entry& entry : handlers) {
    if (!allow.empty()) allow += ", ";
    allow += entry.method;
    has_get |= entry.method == "GET";
    has_head |= entry.method == "HEAD";
  }
  // Find answers HEAD through GET, so the header has to say so: entries GET and POST give "GET,
  // POST, HEAD".
  if (has_get && !has_head) allow += ", HEAD";
  return allow;
}

void Router::Put(Methods& methods, std::string_view method, Handler handler, Execution execution,
                 TryInline try_inline) {
  // Keeps a predicate only on inline-first entries.
  if (execution != Execution::kInlineFirst) try_inline = nullptr;
  for (Entry& entry : methods.handlers) {
    if (entry.method == method) {
      entry.handler = std::move(handler);
      entry.execution = execution;
      entry.try_inline = std::move(try_inline);
      return;
    }
  }
  methods.handlers.push_back({std::string(method), std::move(handler), execution, std::move(try_inline)});
}

void Router::Add(std::string_view method, std::string_view path, Handler handler, Execution execution,
                 TryInline try_inline) {
  auto it = exact_.find(path);
  // The key string is built only for a new path; the map's transparent comparison lets the lookup
  // above use the view directly.
  if (it == exact_.end()) it = exact_.emplace(std::string(path), Methods()).first;
  Put(it->second, method, std::move(handler), execution, std::move(try_inline));
}

void Router::AddPrefix(std::string_view method, std::string_view prefix, Handler handler, Execution execution) {
  auto it = std::find_if(prefixes_.begin(), prefixes_.end(), [&](const auto& entry) { return entry.first == prefix; });
  if (it == prefixes_.end()) {
    prefixes_.emplace_back(std::string(prefix), Methods());
    // Match takes the first prefix that fits, so the longest must come first. Two different
    // prefixes of equal length cannot both fit one path, so their order is of no consequence.
    std::stable_sort(prefixes_.begin(), prefixes_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    // Appending and sorting invalidate or move what the iterator pointed to, hence the second
    // search.
    it = std::find_if(prefixes_.begin(), prefixes_.end(), [&](const auto& entry) { return entry.first == prefix; });
  }
  Put(it->second, method, std::move(handler), execution, nullptr);
}

const Router::Methods* Router::Match(std::string_view path) const {
  // The path alone decides. With POST on exactly "/a/b" and GET on the prefix "/a/", a GET of
  // "/a/b" gets 405 and does not fall through to the prefix.
  if (auto it = exact_.find(path); it != exact_.end()) return &it->second;
  for (const auto& [prefix, methods] : prefixes_) {
    if (path.starts_with(prefix)) return &methods;
  }
  return nullptr;
}

void Router::Dispatch(const HttpRequest& request, HttpResponse& response) const {
  // Pairs with the release store in HandOver, so a thread that sees the pointer also sees the
  // routes registered in that router before the hand-over.
  if (const Router* next = next_.load(std::memory_order_acquire)) return next->Dispatch(request, response);
  const Methods* methods = Match(request.path);
  if (methods == nullptr) {
    SetStatusPage(response, 404);
    return;
  }
  const Entry* entry = methods->Find(request.method);
  if (entry == nullptr) {
    SetStatusPage(response, 405);
    response.SetHeader("Allow", methods->Allow());
    return;
  }
  entry->handler(request, response);
}

Router::Execution Router::ExecutionOf(const HttpRequest& request) const {
  if (const Router* next = next_.load(std::memory_order_acquire)) return next->ExecutionOf(request);
  const Methods* methods = Match(request.path);
  const Entry* entry = methods == nullptr ? nullptr : methods->Find(request.method);
  if (entry == nullptr) return Execution::kInline;
  // An inline-first entry without a predicate skips this branch and is reported as kInlineFirst
  // for every request.
  if (entry->execution == Execution::kInlineFirst && entry->try_inline && !entry->try_inline(request)) {
    return Execution::kBlocking;
  }
  return entry->execution;
}

void Router::HandOver(const Router& next) { next_.store(&next, std::memory_order_release); }

void AddHealthCheck(Router& router) {
  router.Add(
      "GET", "/healthz",
      [](const HttpRequest&, HttpResponse& response) {
        response.body = "ok";
        response.SetHeader("Content-Type", "text/plain; charset=utf-8");
        response.SetHeader("Cache-Control", "no-store");
      },
      Router::Execution::kInline);
}

}  // namespace corvalo::server
