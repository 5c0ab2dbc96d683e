// The request headers a desktop browser sends with each kind of request of
// a chat window, as a recent Chromium sends them (taken from its requests to
// this site: tests/browser/window_trace.test.mjs compares the sizes): a
// window's requests cost the host what a browser's do.
#ifndef CORVALO_BENCH_SITE_BROWSER_HEADERS_H_
#define CORVALO_BENCH_SITE_BROWSER_HEADERS_H_

#include <string>
#include <utility>
#include <vector>

namespace corvalo::bench {

enum class Fetched {
  kTopPage,   // the window itself: the lobby, /chat?room=N, a form posted to it
  kFrame,     // a frame's page: its SRC, or a form targeted at it
  kImage,
};

struct RequestShape {
  Fetched what = Fetched::kFrame;
  bool post = false;
  bool typed = false;         // typed or opened by the visitor (no Referer, Sec-Fetch-Site none)
  bool by_visitor = false;    // a click or Enter of the visitor (Sec-Fetch-User)
  std::string referer;        // the address of the document that asked for it; "" for none
};

// The headers for `shape`, in the order Chromium sends them, for the site at
// `host` ("127.0.0.1:8080"), with `cookie` ("name=value", "" for none) and,
// on a POST, the body's length.
std::vector<std::pair<std::string, std::string>> BrowserHeaders(const RequestShape& shape, const std::string& host,
                                                                 const std::string& cookie, size_t body_length);

// The bytes of a header block as counted on both sides of the comparison:
// each "Name: value\r\n".
size_t HeaderBytes(const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_BROWSER_HEADERS_H_
