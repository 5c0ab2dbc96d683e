// The HTTP/1.1 server of the web host.
//
// Event-driven: a pool of worker threads runs one event loop, and a
// connection holds a thread only while its request is being handled (a
// handler may block, on the database say); an idle keep-alive connection is
// a socket and a small buffer. Requests are read whole, within limits,
// and passed to a Router; the response is written in one go, with its
// Content-Length, unless a blocking handler sends it while it runs through
// the BodyStream it is lent (http_message.h; the pages do once their output
// passes stream_threshold). Such an answer is chunked on HTTP/1.1 and ends
// with the connection on HTTP/1.0; a HEAD request gets its head only, with
// the length the body had. Each piece is written before the handler goes
// on, so a slow client slows its page instead of filling the server's
// memory; a piece not taken within request_timeout closes the connection.
// A handler that fails after its answer began gets the connection closed
// without the answer's end (no last chunk; a reset on HTTP/1.0), so the
// client never takes it for complete, and a line in the log.
// A request for a blocking handler waits for a page thread in a queue that
// PagePool().queued counts (page_runner.h), for /metrics. A request whose
// client has closed its connection by the time a page thread takes it up is
// dropped unrun: a client that gave up gets nothing of it anyway.
//
// A handler may keep its answer open (HttpResponse::keep_open, a
// PushStream): the head goes out, then what the stream is given, written by
// the network threads with no page thread held. Such a connection counts
// against the ceilings and is never closed to make room; it is dropped when
// more than push_limit bytes wait for its client or a write is not taken
// within request_timeout, and the graceful stop ends it after what it had
// queued.
//
// Limits, each answered before the connection closes: a body larger than
// body_limit (413), a header block larger than header_limit (431), a request
// not complete within request_timeout of its first byte, or of the accept for
// a new connection (408), a malformed request (400). An idle keep-alive
// connection closes silently after idle_timeout.
//
// One peer address holds at most connections_per_address connections at
// once: a connection beyond that is closed as soon as it is accepted, before
// anything is read, so one client holding thousands of sockets cannot starve
// the others (nor the health check). The peer is the TCP peer; the
// addresses of unlimited_peers (the trusted proxies, whose connections carry
// many visitors) have no limit. The first refusal of a run of them is logged.
//
// All peers together hold at most connection_ceiling() connections, which
// stays under the process's descriptor limit (RLIMIT_NOFILE, read when the
// server is made) by descriptor_reserve, kept for the database, files and
// the rest of the process. At the ceiling a new connection makes room by
// closing the oldest one that has nothing under way (an idle keep-alive
// connection, or one that has sent nothing yet), so the health check is
// answered however many idle sockets are held; when every connection is
// busy, or half descriptor_reserve of such closes are still under way (a
// closed connection keeps its descriptor until its close has run), the new
// one is closed at accept. The first of a run of such refusals
// is logged, and the run's count when it ends; ConnectionCounts() counts
// them for /metrics. The quiet connection chosen is the one quiet the longest,
// found at once however many are held. While more than three quarters of the
// ceiling are open, a quiet connection closes after crowded_idle_timeout
// instead of idle_timeout, so the connections a page's entry opened beside
// the one its window keeps using do not hold the host at its ceiling; below
// that share idle_timeout holds. A client whose idle keep-alive connection
// closes asks again on a new one, as HTTP allows. Open streams and requests
// under way are never quiet. Should the process run out of descriptors all the same,
// a spare one is given up to take the waiting connection and close it, so
// accept never fails in a loop.
//
// Framing in doubt is refused before any body is read, with the connection
// closed, so no byte after it is taken for a request of its own: 400 for a
// header line folded onto the next (obsolete line folding, RFC 9112), for a
// Transfer-Encoding whose last coding is not chunked, one together with
// Content-Length or on HTTP/1.0, an HTTP/1.1 request without Host, more than
// one Host or one that is no host[:port]; 501 for a coding before chunked,
// which this server does not decode.
//
// Stopping (Stop, SIGINT, SIGTERM): the listener closes, idle connections
// close, requests under way complete and their connections close after the
// response; Run returns when none is left, or after shutdown_grace with the
// rest cut off (see cut_off()). Every failure writes one line to stderr; access_log adds one
// line per request (address, method, path without the query, status, body
// bytes, milliseconds), never a cookie, a query string or a body.
//
// Every answer carries answer_headers (the site's security headers) unless
// its handler set a header of the same name.
//
//   Router router;
//   AddHealthCheck(router);
//   AddStaticFiles(router, {"/Corvalo/images/", config.images_dir});
//   router.Add("POST", "/chat", PageHandler(page_host, show_chat));  // a Page (page_runner.h)
//   HttpServer server(options, router);  // bound now; server.port() is known
//   server.Run();                        // until SIGINT, SIGTERM or Stop()
#ifndef CORVALO_SERVER_HTTP_HTTP_SERVER_H_
#define CORVALO_SERVER_HTTP_HTTP_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/http/router.h"
#include "server/http/trusted_proxies.h"

namespace corvalo::server {

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // an address or a name that resolves to one
  uint16_t port = 8080;            // 0 picks a free port; see HttpServer::port()
  unsigned threads = 0;            // network threads; 0: one per hardware thread
  unsigned page_threads = 0;       // threads for blocking handlers; 0: twice the network threads
  size_t body_limit = 64 * 1024;
  size_t header_limit = 8 * 1024;
  size_t stream_threshold = 64 * 1024;  // a page holds this much output before sending it
  size_t push_limit = 1024 * 1024;      // bytes an open stream may have waiting for its client
  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::milliseconds idle_timeout{60'000};
  // The idle timeout while more than 3/4 of the connection ceiling are open;
  // well above a window's beat, so a beating window keeps its connection.
  std::chrono::milliseconds crowded_idle_timeout{5'000};
  std::chrono::milliseconds shutdown_grace{10'000};
  bool access_log = false;
  bool handle_signals = true;            // SIGINT and SIGTERM stop the server
  size_t connections_per_address = 256;  // 0: no limit
  TrustedProxies unlimited_peers;        // exempt from that limit
  // Connections of all peers together; 0: the descriptor limit less
  // descriptor_reserve. Never more than that.
  size_t max_connections = 0;
  size_t descriptor_reserve = 64;
  std::vector<std::pair<std::string, std::string>> answer_headers;
};

// The connections of the process's servers, for /metrics.
struct ConnectionCounts {
  std::atomic<int64_t> open{0};
  std::atomic<int64_t> ceiling{0};               // of the server made last
  std::atomic<uint64_t> closed_idle{0};          // closed to make room at the ceiling
  std::atomic<uint64_t> closed_crowded{0};       // closed after crowded_idle_timeout
  std::atomic<uint64_t> refused_ceiling{0};      // closed at accept: at the ceiling, none idle
  std::atomic<uint64_t> refused_address{0};      // closed at accept: connections_per_address
  std::atomic<uint64_t> refused_descriptors{0};  // closed at accept: no descriptor left
};
ConnectionCounts& ServerConnections();

class HttpServer {
 public:
  // Binds and listens at once, so port() is known before Run. Fails with
  // std::runtime_error naming the address when it cannot. `router` must
  // outlive the server and not change while it runs.
  HttpServer(HttpServerOptions options, const Router& router);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound.
  uint16_t port() const;

  // The most connections served at once (see above).
  size_t connection_ceiling() const;

  // Serves on the calling thread and threads-1 more until stopped (see
  // above). Call once.
  void Run();

  // After Run: whether the shutdown grace ended with requests still under
  // way. Their handlers may still be running (waiting on the database, say),
  // and destroying the server waits for them; a process that must end in
  // bounded time ends without destroying it.
  bool cut_off() const;

  // Begins the graceful stop. Safe from any thread, at any time, any number
  // of times; a Stop before Run makes Run return at once.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_HTTP_SERVER_H_
