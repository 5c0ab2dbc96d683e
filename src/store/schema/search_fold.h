// How a search compares texts: case and accents folded, so that "CAFÉ"
// finds "café" and "cafe" finds both, and "ångström" finds "Ångström".
//
// A text is put in NFKC with case folded (NFKC_Casefold), then decomposed,
// its combining diacritics (U+0300 to U+036F, the accents of Latin, Greek
// and Cyrillic letters) dropped, and composed again. The message text keeps what was typed; a folded copy
// is stored beside it (CHAT_FOLDED, store/schema/schema.h) and matched with the
// folded search text.
#ifndef CORVALO_STORE_SCHEMA_SEARCH_FOLD_H_
#define CORVALO_STORE_SCHEMA_SEARCH_FOLD_H_

#include <string>
#include <string_view>

namespace corvalo::store {

// `text` (UTF-8; bytes that are not are taken as U+FFFD) folded for search.
// May be longer than `text`. Thread-safe.
std::string SearchFold(std::string_view text);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_SEARCH_FOLD_H_
