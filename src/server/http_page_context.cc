/*
 * Presents an HTTP request and the host's settings as the objects a page script works with:
 * request values, server variables, path mapping, object creation and signed tokens.
 * HttpRequestValues parses the query and the form once, at construction, and later lookups search
 * the parsed fields. HttpPageContext ties these objects together for one request. What the host
 * provides is optional in part: without a factory CreateObject raises an error, and without a
 * signer the token methods take a fallback.
 */
#include "server/http_page_context.h"

#include "automation/error.h"
#include "host/virtual_path.h"

namespace corvalo::server {
namespace {

bool IsFormBody(std::string_view content_type) {
  // Parameters after the semicolon do not count, so "application/x-www-form-urlencoded;
  // charset=utf-8" is still a form.
  std::string_view media = content_type.substr(0, content_type.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return EqualsIgnoringCase(media, "application/x-www-form-urlencoded");
}

const std::string* Find(const std::vector<FormField>& fields, std::string_view name) {
  for (const FormField& field : fields) {
    // The first field of a repeated name wins. The pointer leads into the vector and is valid only
    // as long as that is unchanged.
    if (EqualsIgnoringCase(field.name, name)) return &field.value;
  }
  return nullptr;
}

// "USER_AGENT" names the header "User-Agent".
bool HeaderMatchesVariable(std::string_view header, std::string_view variable) {
  // Folds ASCII letters to upper case and '-' to '_' on both sides, independent of the locale.
  auto fold = [](char c) {
    if (c == '-') return '_';
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  };
  if (header.size() != variable.size()) return false;
  for (size_t i = 0; i < header.size(); ++i) {
    if (fold(header[i]) != fold(variable[i])) return false;
  }
  return true;
}

}  // namespace

HttpRequestValues::HttpRequestValues(const HttpRequest& request) : request_(request) {
  ParseFormEncoded(request.query, false, query_);
  // A body of another type is left unparsed, and its content then does not show up in Value.
  if (!request.body.empty() && IsFormBody(request.Header("Content-Type"))) {
    ParseFormEncoded(request.body, false, form_);
  }
}

std::string HttpRequestValues::Value(std::string_view name) const {
  // The query hides a form field of the same name, even if the query's value is empty. A missing
  // name and an empty value both come back as "".
  if (const std::string* value = Find(query_, name)) return *value;
  if (const std::string* value = Find(form_, name)) return *value;
  return {};
}

std::string HttpRequestValues::ServerVariable(std::string_view name) const {
  if (EqualsIgnoringCase(name, "SCRIPT_NAME")) return std::string(request_.path);
  if (EqualsIgnoringCase(name, "REQUEST_METHOD")) return std::string(request_.method);
  if (EqualsIgnoringCase(name, "REMOTE_ADDR")) return std::string(request_.remote_address);
  if (EqualsIgnoringCase(name, "QUERY_STRING")) return std::string(request_.query);
  if (EqualsIgnoringCase(name, "CONTENT_TYPE")) return std::string(request_.Header("Content-Type"));
  // The length check leaves out a bare "HTTP_", which names no header.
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
  // The prefix must end at a segment border: with the folder "/Corvalo/images",
  // "/Corvalo/images2/x.gif" matches as text but has '2' where a '/' is required. The folder's own
  // path is accepted and maps to the root.
  if (!path.starts_with(folder) || (path.size() > folder.size() && path[folder.size()] != '/')) {
    automation::RaiseRuntime(automation::kInvalidArgument, "Server.MapPath", "no folder is mapped at this path");
  }
  return host::MapUnderRoot(root, std::string_view(path).substr(folder.size()));
}

std::shared_ptr<automation::Dispatch> HttpServerObject::CreateObject(std::string_view class_name) const {
  if (host_.factory == nullptr) {
    // RaiseRuntime must not return here, as the line after this block uses the factory.
    automation::RaiseRuntime(automation::kCannotCreateObject, "Server.CreateObject", class_name);
  }
  return host_.factory->Create(class_name);
}

// The context is built from request_, response_ and server_, so those members have to be declared
// ahead of context_; members are initialised in declaration order.
HttpPageContext::HttpPageContext(const HttpRequest& request, HttpResponse& response, const PageHost& host)
    : http_request_(request),
      http_response_(response),
      request_(request),
      server_(host),
      context_(std::make_shared<host::ScriptingContext>(request_, response_, server_)) {}

std::string HttpServerObject::SignToken(const host::TokenFields& fields, int64_t lifetime_seconds) const {
  if (host_.relay_signer == nullptr) return host::Server::SignToken(fields, lifetime_seconds);
  // The signer takes the moment of expiry, not a duration, so the lifetime is added to the current
  // time here.
  return host_.relay_signer->Sign(fields, host::UnixNow() + lifetime_seconds);
}

std::optional<host::TokenFields> HttpServerObject::VerifyToken(std::string_view token) const {
  // With no signer there is nothing to check against, so every token is turned down.
  if (host_.relay_signer == nullptr) return std::nullopt;
  return host_.relay_signer->Verify(token, host::UnixNow());
}

}  // namespace corvalo::server
