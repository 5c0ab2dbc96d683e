// What the lobby accepts as a visitor's identity.
//
// The names and the e-mail a visitor types land in other visitors' windows
// and in mail links, so they must show as what they are: every field is
// UTF-8 of at most 255 characters without control characters (C0, DEL, C1)
// or the invisible characters that reorder or hide text (bidirectional
// marks, embeddings, overrides and isolates, zero-width characters, line and
// paragraph separators, the byte-order mark). The e-mail, when given, is one
// plain address, local@domain: one '@' with something on each side, no
// blank of any kind, and none of ? & , ; : < > ( ) [ ] % # \ nor quotes
// (" ' `), which could add recipients, headers or text to a mailto link.
// The user name must leave something of its canonical key (store/schema/name_key.h):
// one of blanks only is refused.
#ifndef CORVALO_SERVER_SITE_LOGIN_FIELDS_H_
#define CORVALO_SERVER_SITE_LOGIN_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalo::server {

struct LoginFields {
  std::string user_name;  // required
  std::string first_name;
  std::string last_name;
  std::string email;
};

// Why the lobby refuses these fields, in a sentence for the visitor;
// nullopt when it accepts them.
std::optional<std::string> LoginRefusal(const LoginFields& fields);

// Whether `text` is well-formed UTF-8 without a control or invisible character.
bool IsShowableText(std::string_view text);

// Whether `text` is one plain e-mail address (see above), at most 255 characters.
bool IsPlainEmailAddress(std::string_view text);

// A sign-in link of the host site, /login/handoff: the identity, when the
// link runs out (expires, Unix seconds), where to go then (next), and sig,
// the lower- or upper-case hex of HMAC-SHA256, under the shared key, of
//
//   user=U\nfirst=F\nlast=L\nemail=E\nexpires=X\nnext=N
//
// (the values as decoded from the query, "" for one left out, joined by line
// feeds, no line feed at the end).
struct HandoffLink {
  LoginFields fields;
  std::string expires;
  std::string next;
  std::string sig;
};

// A link is good for at most this long ahead of its check.
inline constexpr int64_t kLongestHandoffSeconds = 3600;

// The text that `sig` signs.
std::string HandoffSignedText(const HandoffLink& link);

// Why the link is refused at `now` (Unix seconds), for the log: a bad or
// missing signature, a malformed or passed expiry or one more than
// kLongestHandoffSeconds ahead, a `next` that is not a local path, or fields
// LoginRefusal refuses. Never quotes the key or the signature. nullopt when
// the link is good.
std::optional<std::string> HandoffRefusal(const HandoffLink& link, std::string_view key, int64_t now);

// Whether `path` is a path of this site: starts with "/", not "//" nor "/\",
// and holds nothing but printable ASCII.
bool IsLocalPath(std::string_view path);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_SITE_LOGIN_FIELDS_H_
