// The page context: what the chat object sees of the page host for one request.
//
// The host hands a ScriptingContext to OnStartPage; the object borrows its
// Request, Response and Server until OnEndPage. The host owns all three and
// keeps them alive for the whole page. Implementations: the in-memory one
// for tests (host/memory_context.h) and the HTTP one of the web host.
#ifndef CORVALO_HOST_PAGE_CONTEXT_H_
#define CORVALO_HOST_PAGE_CONTEXT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/date_time.h"
#include "automation/dispatch.h"
#include "host/signed_token.h"

namespace corvalo::host {

class Request {
 public:
  virtual ~Request() = default;
  // The value of a request parameter: the query string first, then the posted
  // form; names match without regard to case; an absent name gives "".
  virtual std::string Value(std::string_view name) const = 0;
  // A server variable ("SCRIPT_NAME", "HTTP_USER_AGENT"); "" when unknown.
  virtual std::string ServerVariable(std::string_view name) const = 0;
};

class Response {
 public:
  virtual ~Response() = default;
  // Appends to the page being sent. A host may send a long page while it is
  // written (the HTTP host does), so a page cannot count on taking back what
  // it wrote, and a write may throw once the visitor is gone.
  virtual void Write(std::string_view text) = 0;
};

class Server {
 public:
  virtual ~Server() = default;
  // Replaces & < > " ' by their entities.
  virtual std::string HTMLEncode(std::string_view text) const;
  // The physical path of a virtual path under the web root. A path that climbs
  // out of the root fails with an AutomationError.
  virtual std::string MapPath(std::string_view virtual_path) const = 0;
  // Whether a file exists at a physical path.
  virtual bool FileExists(std::string_view physical_path) const;
  // The current date and time in UTC; every stamp the chat stores or
  // compares comes from here, so hosts in different zones agree.
  virtual automation::DateTime Now() const = 0;
  // A stamp of Now()'s clock as the site's visitors read it: in the site's
  // zone. The default shows it in UTC.
  virtual automation::DateTime ShowTime(automation::DateTime utc) const;
  // The operator's log: one line about a failure that the page turned into
  // an answer (the engine's message behind "database unavailable", say).
  // The line must hold no secret; the host adds time and origin. The default
  // sink drops it.
  virtual void Log(std::string_view line) const;
  // A new object of a creatable class; error 429 for an unknown name.
  virtual std::shared_ptr<automation::Dispatch> CreateObject(std::string_view class_name) const = 0;

  // A token that carries `fields` to a later request of this site for
  // `lifetime_seconds`, signed with the site's secret, so that the browser
  // can relay it but not make or change it. A host without a secret fails
  // (error 5).
  virtual std::string SignToken(const TokenFields& fields, int64_t lifetime_seconds) const;
  // The fields of a token this site signed that has not expired; nullopt for
  // anything else. A host without a secret accepts none.
  virtual std::optional<TokenFields> VerifyToken(std::string_view token) const;
};

// What OnStartPage receives. Reachable by name only as an opaque object: the
// chat object takes the three host objects from it directly.
class ScriptingContext : public automation::Dispatch {
 public:
  ScriptingContext(Request& request, Response& response, Server& server)
      : request_(request), response_(response), server_(server) {}

  Request& request() const { return request_; }
  Response& response() const { return response_; }
  Server& server() const { return server_; }

  std::string_view ClassName() const override { return "ScriptingContext"; }
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  Request& request_;
  Response& response_;
  Server& server_;
};

}  // namespace corvalo::host

#endif  // CORVALO_HOST_PAGE_CONTEXT_H_
