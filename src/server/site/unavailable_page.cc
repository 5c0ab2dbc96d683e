/*
 * Builds the 503 answers given while the database is out of reach. They all go through one helper
 * that resets the response, after which each caller adds Retry-After. The waiting routes reuse the
 * same page builder, so a failing page and a host still starting up look alike to a visitor.
 */
#include "server/site/unavailable_page.h"

#include <string>

namespace corvalo::server {
namespace {

// Seconds a browser or a proxy is asked to wait before it asks again.
constexpr std::string_view kRetryAfter = "5";

// Clears headers set earlier, so nothing from a half-built page goes out with the error. A header
// the answer needs must therefore be set after this call, as Retry-After is.
void SetPlain(HttpResponse& response, int status, std::string_view body, std::string_view type) {
  response.status = status;
  response.headers.clear();
  response.body = body;
  response.SetHeader("Content-Type", type);
  response.SetHeader("Cache-Control", "no-store");
}

}  // namespace

void SetUnavailablePage(HttpResponse& response) {
  std::string html =
      "<!DOCTYPE html>\r\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Corvalo</title></head>\r\n<body><h1>Corvalo</h1>\r\n<p>";
  html += kUnavailableText;
  // The empty href resolves to the page's own address, so the link asks for the same URL again,
  // with GET even after a POST.
  html += "</p>\r\n<p><a href=\"\">Try again</a></p>\r\n</body></html>\r\n";
  SetPlain(response, 503, html, "text/html; charset=utf-8");
  response.SetHeader("Retry-After", kRetryAfter);
}

void AddWaitingRoutes(Router& router) {
  AddHealthCheck(router);
  router.Add("GET", "/readyz", [](const HttpRequest&, HttpResponse& response) {
    SetPlain(response, 503, "not ready", "text/plain; charset=utf-8");
    response.SetHeader("Retry-After", kRetryAfter);
  });
  // The chat's answer to a database it cannot open, which its frames expect.
  Router::Handler chat = [](const HttpRequest&, HttpResponse& response) {
    SetPlain(response, 503, "Base de donnée indisponible.", "text/html; charset=utf-8");
    response.SetHeader("Retry-After", kRetryAfter);
  };
  router.Add("GET", "/chat", chat);
  router.Add("POST", "/chat", chat);
  Router::Handler page = [](const HttpRequest&, HttpResponse& response) { SetUnavailablePage(response); };
  router.AddPrefix("GET", "/", page);
  router.AddPrefix("POST", "/", page);
}

}  // namespace corvalo::server
