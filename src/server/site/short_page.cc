/*
 * Builds a minimal page around the paragraph as one string and adds it to the response with a
 * single Write, after setting the status.
 */
#include "server/site/short_page.h"

#include <string>

namespace corvalo::server {

void WriteShortPage(HttpPageContext& page, int status, std::string_view paragraph) {
  page.http_response().status = status;
  std::string html =
      "<!DOCTYPE html>\r\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Corvalo</title>"
      "</head><body><p>";
  html += paragraph;
  html += "</p></body></html>\r\n";
  page.response().Write(html);
}

}  // namespace corvalo::server
