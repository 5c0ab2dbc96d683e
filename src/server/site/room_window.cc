/*
 * Answers for the pushed window's page, script and style from bytes held in memory.
 * AddRoomWindowFiles binds each file's bytes to a handler once, at registration, and the handler
 * looks at the query of each request to pick the cache header. The page takes a separate path,
 * SetRoomWindowPage, and has no route here.
 */
#include "server/site/room_window.h"

namespace corvalo::server {
namespace {

// Whether the query string names exactly the current version (v=...).
bool AsksCurrentVersion(std::string_view query) {
  const RoomWindowFiles& files = BuiltInRoomWindow();
  std::string_view rest = query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // The first v= piece decides, compared as sent, without percent-decoding: of "a=1&v=3f", "a=1"
    // is passed over and "3f" is compared with the version.
    if (piece.substr(0, 2) == "v=") return piece.substr(2) == files.version;
  }
  return false;
}

// The handler keeps views, not copies, so `bytes` and `content_type` must outlive it, as static
// data and literals do.
Router::Handler FileHandler(std::string_view bytes, std::string_view content_type) {
  return [bytes, content_type](const HttpRequest& request, HttpResponse& response) {
    response.status = 200;
    response.headers.clear();
    response.SetHeader("Content-Type", content_type);
    response.SetHeader("Cache-Control",
                       AsksCurrentVersion(request.query) ? "public, max-age=31536000, immutable" : "no-cache");
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.body.assign(bytes);
  };
}

}  // namespace

void SetRoomWindowPage(HttpResponse& response) {
  response.status = 200;
  response.headers.clear();
  response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.SetHeader("Cache-Control", "no-store");
  response.SetHeader("X-Content-Type-Options", "nosniff");
  response.body.assign(BuiltInRoomWindow().page);
}

void AddRoomWindowFiles(Router& router) {
  const RoomWindowFiles& files = BuiltInRoomWindow();
  router.Add("GET", "/window/room.js", FileHandler(files.script, "text/javascript; charset=utf-8"),
             Router::Execution::kInline);
  router.Add("GET", "/window/room.css", FileHandler(files.style, "text/css; charset=utf-8"),
             Router::Execution::kInline);
}

}  // namespace corvalo::server
