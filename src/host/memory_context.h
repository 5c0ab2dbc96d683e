// An in-memory page context, for tests and for programs that drive the chat
// object without a web server.
//
// The request holds query-string and form values set by the caller; the
// response collects what is written; the server maps virtual paths under a
// folder, uses a UTC clock the caller sets and shows its stamps at a fixed
// offset from UTC (none unless the caller sets one), creates objects through a class
// factory it borrows, and keeps the lines a page logs. It signs tokens with a
// key of its own, random unless the caller gives one (the pages of one test
// that relay a token from one request to the next share a key, as the pages
// of one site share its secret).
#ifndef CORVALO_HOST_MEMORY_CONTEXT_H_
#define CORVALO_HOST_MEMORY_CONTEXT_H_

#include <map>
#include <string>
#include <vector>

#include "automation/class_factory.h"
#include "host/page_context.h"
#include "host/signed_token.h"

namespace corvalo::host {

class MemoryRequest : public Request {
 public:
  // Later values of a name do not replace the first one, as with repeated
  // fields in a real request.
  void SetQuery(std::string_view name, std::string_view value);
  void SetForm(std::string_view name, std::string_view value);
  void SetServerVariable(std::string_view name, std::string_view value);
  void Clear();

  std::string Value(std::string_view name) const override;
  std::string ServerVariable(std::string_view name) const override;

 private:
  std::map<std::string, std::string> query_;  // keys folded to lower case
  std::map<std::string, std::string> form_;
  std::map<std::string, std::string> variables_;
};

class MemoryResponse : public Response {
 public:
  void Write(std::string_view text) override;
  const std::string& text() const { return text_; }
  // Each write as it came, for checks on how the page was pieced together.
  const std::vector<std::string>& pieces() const { return pieces_; }
  void Clear();

 private:
  std::string text_;
  std::vector<std::string> pieces_;
};

class MemoryServer : public Server {
 public:
  // `web_root` is the folder virtual paths map under; `factory` may be null,
  // and then CreateObject fails for every name. `signing_key` empty: a
  // random key of this server alone.
  explicit MemoryServer(std::string web_root = ".", const automation::ClassFactory* factory = nullptr,
                        std::string_view signing_key = {});

  void SetNow(automation::DateTime now) { now_ = now; }
  void Advance(int64_t seconds) { now_ = now_.AddSeconds(seconds); }
  // The site's zone as its offset from UTC: +3600 shows 12:00 UTC as 13:00.
  void SetZoneOffset(int64_t seconds) { zone_offset_ = seconds; }

  std::string MapPath(std::string_view virtual_path) const override;
  automation::DateTime Now() const override { return now_; }
  automation::DateTime ShowTime(automation::DateTime utc) const override { return utc.AddSeconds(zone_offset_); }
  std::shared_ptr<automation::Dispatch> CreateObject(std::string_view class_name) const override;
  std::string SignToken(const TokenFields& fields, int64_t lifetime_seconds) const override;
  std::optional<TokenFields> VerifyToken(std::string_view token) const override;
  // Keeps the line, with secrets masked as the web host masks them
  // (host/secret_mask.h).
  void Log(std::string_view line) const override;

  // The lines logged so far, oldest first.
  const std::vector<std::string>& logged() const { return logged_; }

 private:
  TokenSigner signer_;
  std::string web_root_;
  const automation::ClassFactory* factory_;
  automation::DateTime now_ = *automation::DateTime::FromCivil(2026, 1, 1, 12, 0, 0);
  int64_t zone_offset_ = 0;
  mutable std::vector<std::string> logged_;
};

// The three together, with the scripting context over them.
struct MemoryPage {
  explicit MemoryPage(std::string web_root = ".", const automation::ClassFactory* factory = nullptr,
                      std::string_view signing_key = {})
      : server(std::move(web_root), factory, signing_key) {}
  // What the page logged (MemoryServer::logged).
  const std::vector<std::string>& logged() const { return server.logged(); }
  MemoryRequest request;
  MemoryResponse response;
  MemoryServer server;
  std::shared_ptr<ScriptingContext> context = std::make_shared<ScriptingContext>(request, response, server);
};

}  // namespace corvalo::host

#endif  // CORVALO_HOST_MEMORY_CONTEXT_H_
