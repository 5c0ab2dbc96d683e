/*
 * Turns away a request before the page behind it acts. The two checks are independent: each
 * returns false with the response untouched when the request may go on, or fills in a complete
 * short page through one shared helper and returns true.
 */
#include "server/site/state_change_guard.h"

#include <string>

#include "server/http/cross_site.h"

namespace corvalo::server {
namespace {

// Drops whatever was already written, so the refusal is the whole body. `text` goes out unescaped:
// pass fixed wording, not request data.
void ShortPage(HttpPageContext& page, int status, std::string_view text) {
  page.http_response().status = status;
  page.written().clear();
  page.response().Write(
      "<!DOCTYPE html>\r\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvalo</title></head>"
      "<body><p>");
  page.response().Write(text);
  page.response().Write("</p></body></html>\r\n");
}

}  // namespace

bool RefusedAsCrossSite(HttpPageContext& page) {
  std::optional<std::string> evidence = CrossSiteEvidence(page.http_request(), page.client().https);
  if (!evidence) return false;
  ShortPage(page, 403, "This request came from another site; nothing was changed.");
  page.server().Log("refused a " + std::string(page.http_request().method) + " from another site (" + *evidence + ")");
  return true;
}

bool RefusedUnlessPosted(HttpPageContext& page) {
  if (page.http_request().method == "POST") return false;
  ShortPage(page, 405, "This action is sent by its form only; nothing was changed.");
  page.http_response().SetHeader("Allow", "POST");
  return true;
}

}  // namespace corvalo::server
