// Taking secrets out of a line before it reaches the operator's log.
//
// A page's log line may quote an engine's message or a value a visitor sent;
// neither may hand a reader of the log the database or someone else's
// session. MaskSecrets replaces each of these by "***":
//   - every occurrence of one of `secrets` of 3 bytes or more (the host
//     passes its connection string and password, its signing secret, the
//     request's cookies), longest first;
//   - the value after "password=", "passwd=" or "pwd=" (any case, blanks
//     allowed around '='), up to a blank or, when quoted, the closing quote;
//   - the password of a URL's "user:password@";
//   - anything shaped like a signed token (host/signed_token.h): base64url,
//     '.', then the 43 base64url characters of a MAC.
// Everything else passes unchanged. Never throws except when memory runs out.
#ifndef CORVALO_HOST_SECRET_MASK_H_
#define CORVALO_HOST_SECRET_MASK_H_

#include <span>
#include <string>
#include <string_view>

namespace corvalo::host {

inline constexpr std::string_view kMasked = "***";

std::string MaskSecrets(std::string_view line, std::span<const std::string> secrets = {});

}  // namespace corvalo::host

#endif  // CORVALO_HOST_SECRET_MASK_H_
