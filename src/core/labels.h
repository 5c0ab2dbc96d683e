// The fixed texts of the chat window in its two languages, "EN" and "FR".
#ifndef CORVALO_CORE_LABELS_H_
#define CORVALO_CORE_LABELS_H_

#include <memory>
#include <string_view>

#include "host/string_dictionary.h"

namespace corvalo::core {

// Stores the 28 texts of `language` under their codes ("10" to "507"),
// replacing texts already there. The codes compare exactly: "EN" and "FR"
// load their texts, any other code (such as "fr") loads nothing. Nothing is
// ever removed from the table.
void LoadLabels(host::StringDictionary& table, std::string_view language);

// The texts of `language` ("EN" or "FR", compared exactly) as one table per
// process, built on first use: every chat object of that language reads the
// same one, so no holder may change it. nullptr for any other code.
std::shared_ptr<host::StringDictionary> SharedLabels(std::string_view language);

// A table without texts, shared in the same way: the labels of a language
// that has none.
std::shared_ptr<host::StringDictionary> NoLabels();

}  // namespace corvalo::core

#endif  // CORVALO_CORE_LABELS_H_
