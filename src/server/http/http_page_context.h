// The page context over HTTP: what the chat object sees of one request of
// the web host (host/page_context.h).
//
// Request values come from the query string first, then from a form posted
// as application/x-www-form-urlencoded; names match without regard to case
// and a repeated name gives its first value. Writes are buffered; a page
// whose output passes the server's threshold sends it as it goes (see
// PageOutput), any other is sent whole when it ends (see page_runner.h). MapPath knows one virtual folder,
// the images; CreateObject goes through the class factory the host is given;
// Log writes to the web host's log (server/http/log.h). Now is the system clock in
// UTC; ShowTime shows a stamp in the process's zone, which `corvalo serve`
// sets to the site's time_zone (host/time_zone.h).
#ifndef CORVALO_SERVER_HTTP_HTTP_PAGE_CONTEXT_H_
#define CORVALO_SERVER_HTTP_HTTP_PAGE_CONTEXT_H_

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "automation/class_factory.h"
#include "host/page_context.h"
#include "host/time_zone.h"
#include "server/http/form_decoding.h"
#include "server/http/http_message.h"
#include "server/http/trusted_proxies.h"

namespace corvalo::server {

// What every page of the site shares. Outlives every page that uses it.
struct PageHost {
  std::string images_url = "/Corvalo/images";         // virtual folder, no final '/'
  std::string images_dir = "site/images";             // where its files are
  const automation::ClassFactory* factory = nullptr;  // null: CreateObject always fails
  const host::TokenSigner* relay_signer = nullptr;    // null: no token is signed or accepted
  // Texts no log line may carry: the database's connection string and
  // password, the signing secret (see host/secret_mask.h).
  std::vector<std::string> log_secrets;
  TrustedProxies trusted_proxies;  // who may say who the visitor is
};

class HttpRequestValues : public host::Request {
 public:
  // Reads the query string and, when its Content-Type says so, the body.
  // `request` must outlive this object.
  explicit HttpRequestValues(const HttpRequest& request);

  std::string Value(std::string_view name) const override;
  // SCRIPT_NAME (the page's path), REQUEST_METHOD, REMOTE_ADDR, QUERY_STRING,
  // CONTENT_TYPE, and HTTP_<NAME> for the request header <NAME> with '_' for
  // '-' (HTTP_USER_AGENT); "" for anything else.
  std::string ServerVariable(std::string_view name) const override;

  const HttpRequest& http_request() const { return request_; }

 private:
  const HttpRequest& request_;
  std::string_view form_;  // the body when it is a form, else ""
};

// Thrown by PageOutput::Write once the visitor's connection is gone, so a
// long page stops instead of producing what nobody reads.
class AnswerAbandoned : public std::runtime_error {
 public:
  AnswerAbandoned() : std::runtime_error("the visitor's connection closed before the answer was complete") {}
};

// A page's output. It holds what was written until it passes the threshold
// of the response's BodyStream; then the response's status and headers go
// out, and from there every time the held text passes the threshold it is
// sent, the page waiting until the connection took it. So at most the
// threshold plus one write is held, whatever the page's length. Without a
// stream everything is held until the page ends.
class PageOutput : public host::Response {
 public:
  // `response` must outlive this object.
  explicit PageOutput(HttpResponse& response) : response_(response) {}

  // Fails with AnswerAbandoned when the connection is gone.
  void Write(std::string_view text) override;

  // What is held, not yet sent: the whole page while started() is false.
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }
  // Whether the status and headers went out; from then on the page can
  // change neither.
  bool started() const { return response_.started; }
  // The most text held at once, so far.
  size_t largest_held() const { return largest_held_; }

 private:
  static constexpr size_t kFirstBlock = 4096;

  HttpResponse& response_;
  std::string text_;
  size_t largest_held_ = 0;
};

class HttpServerObject : public host::Server {
 public:
  // `host`, and `request` when given, must outlive this object; the request
  // names the page in log lines.
  explicit HttpServerObject(const PageHost& host, const HttpRequestValues* request = nullptr)
      : host_(host), request_(request) {}

  // A path in the images folder ("/Corvalo/images/smile.gif") maps to the
  // file under images_dir; any other path, or one that climbs out of the
  // folder, fails with error 5.
  std::string MapPath(std::string_view virtual_path) const override;
  // A file on disk, or a picture built into the executable (static_files.h)
  // at its place in the images folder, so the message list shows the icons
  // the site serves wherever it runs.
  bool FileExists(std::string_view physical_path) const override;
  automation::DateTime Now() const override { return host::UtcNow(); }
  automation::DateTime ShowTime(automation::DateTime utc) const override { return host::LocalFromUtc(utc); }
  std::shared_ptr<automation::Dispatch> CreateObject(std::string_view class_name) const override;
  std::string SignToken(const host::TokenFields& fields, int64_t lifetime_seconds) const override;
  std::optional<host::TokenFields> VerifyToken(std::string_view token) const override;
  // One line "page <path>[ QUERY=<value>]: <line>", the QUERY only when it
  // is a plain name; the host's log_secrets, the request's cookies and
  // anything shaped like a password or a token are masked.
  void Log(std::string_view line) const override;

 private:
  const PageHost& host_;
  const HttpRequestValues* request_;
};

// The three host objects of one page and the scripting context over them.
// Lives for one page call; not copyable, since the context refers to it.
class HttpPageContext {
 public:
  // `request`, `response` and `host` must outlive this object.
  HttpPageContext(const HttpRequest& request, HttpResponse& response, const PageHost& host);
  HttpPageContext(const HttpPageContext&) = delete;
  HttpPageContext& operator=(const HttpPageContext&) = delete;

  host::Request& request() { return request_; }
  host::Response& response() { return response_; }
  host::Server& server() { return server_; }
  // What OnStartPage takes.
  const std::shared_ptr<host::ScriptingContext>& scripting_context() const { return context_; }

  // The raw request, for what the chat object does not see (the cookies).
  const HttpRequest& http_request() const { return http_request_; }
  // The visitor's address and scheme, as the trusted proxies tell them.
  const ClientView& client() const { return client_; }
  // The response being built: a page may add headers (Set-Cookie) or change
  // the status (a 303 after a login) until its output has started going
  // out (output().started()); the body is what it wrote.
  HttpResponse& http_response() { return http_response_; }

  // What was written and is not sent yet: all of it on a short page.
  const std::string& written() const { return response_.text(); }
  std::string& written() { return response_.text(); }
  const PageOutput& output() const { return response_; }

 private:
  const HttpRequest& http_request_;
  HttpResponse& http_response_;
  HttpRequestValues request_;
  PageOutput response_;
  HttpServerObject server_;
  ClientView client_;
  std::shared_ptr<host::ScriptingContext> context_;
};

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_HTTP_PAGE_CONTEXT_H_
