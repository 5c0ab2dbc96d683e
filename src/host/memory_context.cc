/*
 * Keeps a request, a response and a server in memory: request values are set by calls, output and
 * log lines are gathered for reading back. Request names are case-folded both when stored and when
 * looked up, so any new access must fold them too. Tokens are signed and checked against the same
 * clock.
 */
#include "host/memory_context.h"

#include "automation/ascii.h"
#include "automation/error.h"
#include "host/random_id.h"
#include "host/secret_mask.h"
#include "host/virtual_path.h"

namespace corvalo::host {

using automation::FoldCase;

void MemoryRequest::SetQuery(std::string_view name, std::string_view value) {
  // Unlike the assignment in SetServerVariable, emplace does not overwrite a value already stored
  // under the name.
  query_.emplace(FoldCase(name), std::string(value));
}

void MemoryRequest::SetForm(std::string_view name, std::string_view value) {
  form_.emplace(FoldCase(name), std::string(value));
}

void MemoryRequest::SetServerVariable(std::string_view name, std::string_view value) {
  variables_[FoldCase(name)] = std::string(value);
}

// Server variables stay in place for the next request.
void MemoryRequest::Clear() {
  query_.clear();
  form_.clear();
}

// The query wins over the form, and an unknown name reads the same as an empty value.
std::string MemoryRequest::Value(std::string_view name) const {
  std::string key = FoldCase(name);
  if (auto it = query_.find(key); it != query_.end()) return it->second;
  if (auto it = form_.find(key); it != form_.end()) return it->second;
  return {};
}

std::string MemoryRequest::ServerVariable(std::string_view name) const {
  auto it = variables_.find(FoldCase(name));
  return it == variables_.end() ? std::string() : it->second;
}

void MemoryResponse::Write(std::string_view text) {
  text_ += text;
  // Keeps the boundaries between writes, which the joined text loses.
  pieces_.emplace_back(text);
}

void MemoryResponse::Clear() {
  text_.clear();
  pieces_.clear();
}

// Without a key, 32 random bytes are used, so tokens from one such server do not verify on
// another. Trailing slashes are cut from the root, but a lone "/" stays.
MemoryServer::MemoryServer(std::string web_root, const automation::ClassFactory* factory, std::string_view signing_key)
    : signer_(signing_key.empty() ? RandomBytes(32) : std::string(signing_key), "relay"),
      web_root_(std::move(web_root)),
      factory_(factory) {
  while (web_root_.size() > 1 && web_root_.back() == '/') web_root_.pop_back();
}

std::string MemoryServer::MapPath(std::string_view virtual_path) const { return MapUnderRoot(web_root_, virtual_path); }

std::shared_ptr<automation::Dispatch> MemoryServer::CreateObject(std::string_view class_name) const {
  if (factory_ == nullptr) {
    automation::RaiseRuntime(automation::kCannotCreateObject, "Server.CreateObject", class_name);
  }
  return factory_->Create(class_name);
}

// Token times follow the settable clock, so tests can let a token expire.
std::string MemoryServer::SignToken(const TokenFields& fields, int64_t lifetime_seconds) const {
  // The signer receives an absolute expiry: at clock 1000 a lifetime of 60 gives 1060.
  return signer_.Sign(fields, now_.seconds() + lifetime_seconds);
}

std::optional<TokenFields> MemoryServer::VerifyToken(std::string_view token) const {
  return signer_.Verify(token, now_.seconds());
}

void MemoryServer::Log(std::string_view line) const { logged_.push_back(MaskSecrets(line)); }

}  // namespace corvalo::host
