#include "host/page_context.h"

#include <sys/stat.h>

#include "automation/error.h"
#include "host/html_encode.h"

namespace corvalo::host {

std::string Server::HTMLEncode(std::string_view text) const { return HtmlEncode(text); }

bool Server::FileExists(std::string_view physical_path) const {
  struct stat info {};
  return ::stat(std::string(physical_path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

automation::DateTime Server::ShowTime(automation::DateTime utc) const { return utc; }

void Server::Log(std::string_view) const {}

std::string Server::SignToken(const TokenFields&, int64_t) const {
  automation::RaiseRuntime(automation::kInvalidArgument, "Server", "this host signs no tokens");
}

std::optional<TokenFields> Server::VerifyToken(std::string_view) const { return std::nullopt; }

automation::Variant ScriptingContext::Invoke(std::string_view member, automation::CallKind,
                                             std::span<automation::Variant>) {
  automation::RaiseRuntime(automation::kUnknownMember, "ScriptingContext", member);
}

}  // namespace corvalo::host
