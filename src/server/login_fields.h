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
#ifndef CORVALO_SERVER_LOGIN_FIELDS_H_
#define CORVALO_SERVER_LOGIN_FIELDS_H_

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

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_LOGIN_FIELDS_H_
