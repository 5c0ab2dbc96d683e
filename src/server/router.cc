/*
 * Routes a request by path first and method second, with an exact path preferred over a prefix.
 * Registration keeps one list of methods per path or prefix; Dispatch settles the path, then looks
 * for the method in that list, so an unknown path gets 404 and a known path without the method
 * gets 405. Registering the same method and path again replaces the earlier handler.
 */
#include "server/router.h"

#include <algorithm>

namespace corvalo::server {

const Router::Handler* Router::Methods::Find(std::string_view method) const {
  for (const auto& [name, handler] : handlers) {
    if (name == method) return &handler;
  }
  // HEAD falls back to the GET handler when it has none of its own. The recursion stops there,
  // since "GET" does not reach this branch again.
  if (method == "HEAD") return Find("GET");
  return nullptr;
}

std::string Router::Methods::Allow() const {
  std::string allow;
  bool has_get = false;
  bool has_head = false;
  for (const auto& entry : handlers) {
    if (!allow.empty()) allow += ", ";
    allow += entry.first;
    has_get |= entry.first == "GET";
    has_head |= entry.first == "HEAD";
  }
  // Mirrors the fallback in Find: handlers for GET and POST give "GET, POST, HEAD".
  if (has_get && !has_head) allow += ", HEAD";
  return allow;
}

void Router::Put(Methods& methods, std::string_view method, Handler handler) {
  for (auto& entry : methods.handlers) {
    if (entry.first == method) {
      entry.second = std::move(handler);
      return;
    }
  }
  methods.handlers.emplace_back(std::string(method), std::move(handler));
}

void Router::Add(std::string_view method, std::string_view path, Handler handler) {
  auto it = exact_.find(path);
  if (it == exact_.end()) it = exact_.emplace(std::string(path), Methods()).first;
  Put(it->second, method, std::move(handler));
}

void Router::AddPrefix(std::string_view method, std::string_view prefix, Handler handler) {
  auto it = std::find_if(prefixes_.begin(), prefixes_.end(),
                         [&](const auto& entry) { return entry.first == prefix; });
  if (it == prefixes_.end()) {
    prefixes_.emplace_back(std::string(prefix), Methods());
    // Longest first, because Match takes the first prefix that fits: with "/a/" and "/a/b/", the
    // path "/a/b/c" must reach the second.
    std::stable_sort(prefixes_.begin(), prefixes_.end(), [](const auto& a, const auto& b) {
      return a.first.size() > b.first.size();
    });
    // The sort may have moved the new entry, so it is looked up afresh.
    it = std::find_if(prefixes_.begin(), prefixes_.end(),
                      [&](const auto& entry) { return entry.first == prefix; });
  }
  Put(it->second, method, std::move(handler));
}

const Router::Methods* Router::Match(std::string_view path) const {
  // An exact path wins whatever its methods are; if the method is missing there, no prefix is
  // tried.
  if (auto it = exact_.find(path); it != exact_.end()) return &it->second;
  for (const auto& [prefix, methods] : prefixes_) {
    if (path.starts_with(prefix)) return &methods;
  }
  return nullptr;
}

void Router::Dispatch(const HttpRequest& request, HttpResponse& response) const {
  const Methods* methods = Match(request.path);
  if (methods == nullptr) {
    SetStatusPage(response, 404);
    return;
  }
  const Handler* handler = methods->Find(request.method);
  if (handler == nullptr) {
    SetStatusPage(response, 405);
    response.SetHeader("Allow", methods->Allow());
    return;
  }
  (*handler)(request, response);
}

void AddHealthCheck(Router& router) {
  router.Add("GET", "/healthz", [](const HttpRequest&, HttpResponse& response) {
    response.body = "ok";
    response.SetHeader("Content-Type", "text/plain; charset=utf-8");
    response.SetHeader("Cache-Control", "no-store");
  });
}

}  // namespace corvalo::server
