// The request and response a handler of the web host sees.
//
// An HttpRequest is a view: its strings point into the message the server
// received and are valid only during the handler call. An HttpResponse is
// filled by the handler and owned by the server, which sends it when the
// handler returns, unless the handler began sending it through the server's
// BodyStream first. Neither depends on the HTTP library, so handlers and their
// tests can build them directly.
#ifndef CORVALO_SERVER_HTTP_HTTP_MESSAGE_H_
#define CORVALO_SERVER_HTTP_HTTP_MESSAGE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/member_table.h"

namespace corvalo::server {

struct HttpHeader {
  std::string_view name;
  std::string_view value;
};

struct HttpRequest {
  std::string_view method;  // "GET", "POST", ... as received
  std::string_view target;  // path and query string, as received
  std::string_view path;    // the target before '?', still percent-encoded
  std::string_view query;   // after '?', without it; "" when none
  std::string_view body;
  std::string_view remote_address;  // the peer's IP address as text
  std::vector<HttpHeader> headers;  // in the order received

  // Sets target, path and query from one request target.
  void SetTarget(std::string_view request_target);

  // The first header of that name, compared without regard to case; "" when
  // there is none.
  std::string_view Header(std::string_view name) const;
};

struct HttpResponse;

// Where an answer goes while it is still being produced. The server lends
// one to the handlers it runs on page threads (HttpResponse::stream); the
// handler calls it from its own thread, and both calls block until the
// connection took what they gave, so a slow client slows the handler
// instead of piling up bytes in the server.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // How much of a body a handler should hold before it starts sending.
  virtual size_t threshold() const = 0;
  // Sends the status and headers of `head` (not its body); the body follows
  // through Send, and the framing (chunked, or a closed connection for
  // HTTP/1.0) is the server's. Called once, before any Send. False when
  // the connection is gone.
  virtual bool Start(const HttpResponse& head) = 0;
  // Sends the next piece of the body; `piece` need only live for the call.
  // False when the connection is gone: nothing more goes out.
  virtual bool Send(std::string_view piece) = 0;
};

// An answer that stays open after its handler returned (a stream of
// Server-Sent Events): the server sends the head, then whatever is pushed,
// until either side closes. No thread waits on it: Push queues and returns,
// and the network thread writes. A client that does not take what it is sent
// is dropped rather than buffered without end: once more than the server's
// push_limit bytes wait, or a write is not taken within request_timeout, the
// connection closes. The graceful stop ends every open stream (its last
// chunk after what was queued). Safe to call from any thread; the server
// keeps the connection while it is open, and a stream outliving it does
// nothing.
class PushStream {
 public:
  virtual ~PushStream() = default;
  // Queues `bytes` to go out after what was pushed before. False once the
  // stream is closed (nothing is queued then).
  virtual bool Push(std::shared_ptr<const std::string> bytes) = 0;
  // Ends the answer once what is queued has gone out, and closes the connection.
  virtual void End() = 0;
  virtual bool closed() const = 0;
  // `on_close` runs once, on a network thread, when the connection has
  // closed for whatever reason (the client left, End, a drop, the stop);
  // at once when it already has. It must not block.
  virtual void OnClose(std::function<void()> on_close) = 0;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Lent by the server for the handler call, null otherwise (an inline
  // handler, a test): then the answer is sent whole when the handler returns.
  BodyStream* stream = nullptr;
  // The handler called stream->Start: status and headers are gone, and
  // `body` is only what is left to send.
  bool started = false;
  // With started: the handler failed after its answer began, so the server
  // ends the connection without ending the answer; the client sees it
  // truncated, never complete.
  bool cut_off = false;
  // Set by a handler whose answer stays open: once the status and headers
  // (the body is not sent) have gone out, the server calls it on a network
  // thread with the stream (PushStream above). It must not block. On HTTP/1.0
  // the answer ends with the connection, on HTTP/1.1 it is chunked. For HEAD,
  // or a connection already gone, it is called with a stream already closed.
  std::function<void(std::shared_ptr<PushStream>)> keep_open;

  // Replaces every header of that name (case-insensitive) by one. CR, LF and
  // NUL in a value become blanks, so no value can start a header of its own.
  void SetHeader(std::string_view name, std::string_view value);
  // Adds a header even when one of that name exists (Set-Cookie).
  void AddHeader(std::string_view name, std::string_view value);
  // The first header of that name; "" when none.
  std::string_view Header(std::string_view name) const;
};

// The reason phrase of a status code ("Not Found"); "Unknown" for codes this
// host never sends.
std::string_view ReasonPhrase(int status);

// Turns `response` into a short plain-text page for `status`, dropping
// whatever headers and body it had.
void SetStatusPage(HttpResponse& response, int status);

// Header and method names compare with automation::EqualsIgnoringCase.
using automation::EqualsIgnoringCase;

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_HTTP_MESSAGE_H_
