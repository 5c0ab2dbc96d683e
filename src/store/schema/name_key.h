// A name's canonical key: what the site compares when it asks whether two
// names are one person's (presence, the hold of a name, registration, name
// bans, the lobby's "already shown as"). What a visitor typed is still what
// the chat stores and shows; the key is kept beside it.
//
// The key is the name in Unicode NFKC with case folded (NFKC_Casefold, which
// also drops default-ignorable characters), blanks trimmed at both ends and
// each inner run of them made one space, then the Unicode TR39 confusables
// skeleton (ICU's uspoof), folded again, so that look-alikes collide: the
// Cyrillic "а" of "аlice" is the Latin "a" of "alice", the digit zero of
// "b0b" the "o" of "bob". Two names are one person's exactly when their keys
// are equal.
#ifndef CORVALO_STORE_SCHEMA_NAME_KEY_H_
#define CORVALO_STORE_SCHEMA_NAME_KEY_H_

#include <string>
#include <string_view>

namespace corvalo::store {

// The key of `name` (UTF-8; bytes that are not are taken as U+FFFD), as it
// is stored: at most kTextColumnLength characters, a longer key (folding and
// the skeleton may lengthen a name) being replaced by "#" and the hex of its
// SHA-256. "" exactly when nothing is left of the name: empty, blank or
// made of ignorable characters only. Thread-safe; never throws for any input
// (a failure of ICU itself raises std::runtime_error).
std::string NameKey(std::string_view name);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_NAME_KEY_H_
