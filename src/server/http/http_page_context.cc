/*
 * Gives a page its view of one HTTP request: field and server variable lookups, path mapping,
 * logging, tokens and output. HttpPageContext ties these objects to the request and response of a
 * single handler call and hands them to the scripting context. Input is read in place from the
 * request's views, so it must not be used after that call. Output gathers in PageOutput, which
 * starts sending once it holds more than the stream's threshold; from then on the status and
 * headers are fixed.
 */
#include "server/http/http_page_context.h"

#include <algorithm>
#include <optional>

#include "automation/ascii.h"
#include "automation/error.h"
#include "host/secret_mask.h"
#include "host/virtual_path.h"
#include "server/http/log.h"
#include "server/http/static_files.h"

namespace corvalo::server {
namespace {

using automation::EqualsIgnoringCase;

// Parameters after ';' are cut off first, so a type followed by "; charset=utf-8" still counts as
// a form.
bool IsFormBody(std::string_view content_type) {
  return EqualsIgnoringCase(automation::TrimBlanks(content_type.substr(0, content_type.find(';'))),
                            "application/x-www-form-urlencoded");
}

// The value of the first field of `text` (name=value&...) whose decoded
// name is `name`, decoded. Read in place: a page asks for a handful of
// fields, and a name or a value is decoded only when it holds '%' or '+'.
std::optional<std::string> Find(std::string_view text, std::string_view name) {
  auto plain = [](std::string_view part) { return part.find_first_of("%+") == std::string_view::npos; };
  while (!text.empty()) {
    const size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    const std::string_view field = piece.substr(0, eq);
    // The decoded name is what compares, without regard to case, so "%51uery" is found as "QUERY".
    if (!(plain(field) ? EqualsIgnoringCase(field, name) : EqualsIgnoringCase(DecodeFormComponent(field), name))) {
      continue;
    }
    // A name without '=' counts as present and empty, which differs from nullopt: the caller stops
    // looking.
    if (eq == std::string_view::npos) return std::string();
    const std::string_view value = piece.substr(eq + 1);
    return plain(value) ? std::string(value) : DecodeFormComponent(value);
  }
  return std::nullopt;
}

// "USER_AGENT" names the header "User-Agent".
bool HeaderMatchesVariable(std::string_view header, std::string_view variable) {
  // Turning '-' into '_' does not change the length, so unequal sizes can be ruled out before
  // anything is copied.
  if (header.size() != variable.size()) return false;
  std::string name(header);
  std::string wanted(variable);
  std::replace(name.begin(), name.end(), '-', '_');
  std::replace(wanted.begin(), wanted.end(), '-', '_');
  return EqualsIgnoringCase(name, wanted);
}

}  // namespace

HttpRequestValues::HttpRequestValues(const HttpRequest& request) : request_(request) {
  // For a body of another type form_ stays empty, and Value then finds fields in the query alone.
  if (!request.body.empty() && IsFormBody(request.Header("Content-Type"))) form_ = request.body;
}

// The query wins over the form, even with an empty value: "?a=" and a body of "a=1" give "".
std::string HttpRequestValues::Value(std::string_view name) const {
  if (std::optional<std::string> value = Find(request_.query, name)) return std::move(*value);
  if (std::optional<std::string> value = Find(form_, name)) return std::move(*value);
  return {};
}

std::string HttpRequestValues::ServerVariable(std::string_view name) const {
  if (EqualsIgnoringCase(name, "SCRIPT_NAME")) return std::string(request_.path);
  if (EqualsIgnoringCase(name, "REQUEST_METHOD")) return std::string(request_.method);
  if (EqualsIgnoringCase(name, "REMOTE_ADDR")) return std::string(request_.remote_address);
  if (EqualsIgnoringCase(name, "QUERY_STRING")) return std::string(request_.query);
  if (EqualsIgnoringCase(name, "CONTENT_TYPE")) return std::string(request_.Header("Content-Type"));
  if (name.size() > 5 && EqualsIgnoringCase(name.substr(0, 5), "HTTP_")) {
    std::string_view wanted = name.substr(5);
    for (const HttpHeader& header : request_.headers) {
      if (HeaderMatchesVariable(header.name, wanted)) return std::string(header.value);
    }
  }
  return {};
}

std::string HttpServerObject::MapPath(std::string_view virtual_path) const {
  // Resolve "." and ".." first, so "/Corvalo/./images/x.gif" is in the folder
  // and "/Corvalo/images/../x" is not.
  std::string path = host::MapUnderRoot("", virtual_path);
  std::string_view folder = host_.images_url;
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  std::string_view root = host_.images_dir;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // The character after the folder must be '/' or the end, so with "/Corvalo/images" mapped,
  // "/Corvalo/images2/x" is refused although it starts with the same text.
  if (!path.starts_with(folder) || (path.size() > folder.size() && path[folder.size()] != '/')) {
    automation::RaiseRuntime(automation::kInvalidArgument, "Server.MapPath", "no folder is mapped at this path");
  }
  return host::MapUnderRoot(root, std::string_view(path).substr(folder.size()));
}

// An image built into the server counts as existing when no such file is on disk. It is looked up
// by its path below images_dir, so with "/srv/img" as that folder, "/srv/img/x.gif" is sought as
// "x.gif". The '/' added to root keeps "/srv/img2" out.
bool HttpServerObject::FileExists(std::string_view physical_path) const {
  if (host::Server::FileExists(physical_path)) return true;
  std::string root = host_.images_dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  root += '/';
  if (!physical_path.starts_with(root)) return false;
  return FindBuiltInImage(physical_path.substr(root.size())) != nullptr;
}

std::shared_ptr<automation::Dispatch> HttpServerObject::CreateObject(std::string_view class_name) const {
  if (host_.factory == nullptr) {
    automation::RaiseRuntime(automation::kCannotCreateObject, "Server.CreateObject", class_name);
  }
  return host_.factory->Create(class_name);
}

void HttpServerObject::Log(std::string_view line) const {
  std::string text = "page";
  // A copy, so that the secrets of this request are added for this line only and do not pile up in
  // the host's list.
  std::vector<std::string> secrets = host_.log_secrets;
  if (request_ != nullptr) {
    const HttpRequest& request = request_->http_request();
    text += ' ';
    text += request.path;
    // QUERY comes from the visitor, so it enters the log only when it is a plain identifier.
    if (const std::string query = request_->Value("QUERY"); automation::IsPlainIdentifier(query)) {
      text += " QUERY=" + query;
    }
    for (const HttpHeader& header : request.headers) {
      if (!EqualsIgnoringCase(header.name, "Cookie")) continue;
      // A line may quote the whole header or just one value, so both are masked: "a=1; b=2" adds
      // itself, "1" and "2".
      secrets.emplace_back(header.value);
      for (size_t start = 0; start < header.value.size();) {
        size_t end = std::min(header.value.find(';', start), header.value.size());
        std::string_view pair = header.value.substr(start, end - start);
        if (size_t eq = pair.find('='); eq != std::string_view::npos) {
          secrets.emplace_back(automation::TrimBlanks(pair.substr(eq + 1)));
        }
        start = end + 1;
      }
    }
    if (std::string password = request_->Value("password"); !password.empty()) secrets.push_back(password);
  }
  text += ": ";
  text += host::MaskSecrets(line, secrets);
  LogLine(text);
}

void PageOutput::Write(std::string_view text) {
  // A page is written in many short pieces: one block up front instead of
  // the string growing through every small size.
  if (text_.capacity() < kFirstBlock) text_.reserve(kFirstBlock);
  text_ += text;
  // Measured before the text is sent and cleared, so this is the peak held at one time, not the
  // size of the page.
  largest_held_ = std::max(largest_held_, text_.size());
  BodyStream* stream = response_.stream;
  // Without a stream the whole page stays in text_. With one, text up to and including the
  // threshold waits: at a threshold of 100, two pieces of 60 go out together as 120.
  if (stream == nullptr || text_.size() <= stream->threshold()) return;
  bool sent = true;
  if (!response_.started) {
    // Set before Start is called, so the head is not tried a second time even when the connection
    // turns out to be gone.
    response_.started = true;
    sent = stream->Start(response_);
  }
  sent = sent && stream->Send(text_);
  text_.clear();
  // The exception ends the page's work, since nothing it writes from here on could reach the
  // client.
  if (!sent) throw AnswerAbandoned();
}

// Members are initialised in the order the class declares them, not the order of this list, so
// context_ must stay declared after the request_, response_ and server_ it is built from. server_
// gets the address of request_ so that Log can read the path, fields and cookies.
HttpPageContext::HttpPageContext(const HttpRequest& request, HttpResponse& response, const PageHost& host)
    : http_request_(request),
      http_response_(response),
      request_(request),
      response_(response),
      server_(host, &request_),
      client_(ViewOfClient(request, host.trusted_proxies)),
      context_(std::make_shared<host::ScriptingContext>(request_, response_, server_)) {}

// The signer takes a moment of expiry, not a duration: a lifetime of 300 becomes the current Unix
// time plus 300.
std::string HttpServerObject::SignToken(const host::TokenFields& fields, int64_t lifetime_seconds) const {
  if (host_.relay_signer == nullptr) return host::Server::SignToken(fields, lifetime_seconds);
  return host_.relay_signer->Sign(fields, host::UnixNow() + lifetime_seconds);
}

// Without a relay signer every token is turned down, whatever it holds.
std::optional<host::TokenFields> HttpServerObject::VerifyToken(std::string_view token) const {
  if (host_.relay_signer == nullptr) return std::nullopt;
  return host_.relay_signer->Verify(token, host::UnixNow());
}

}  // namespace corvalo::server
