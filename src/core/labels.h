// The fixed texts of the chat window in its two languages, "EN" and "FR".
#ifndef CORVALO_CORE_LABELS_H_
#define CORVALO_CORE_LABELS_H_

#include <string_view>

#include "host/string_dictionary.h"

namespace corvalo::core {

// Stores the 28 texts of `language` under their codes ("10" to "507"),
// replacing texts already there. The codes compare exactly: "EN" and "FR"
// load their texts, any other code (such as "fr") loads nothing. Nothing is
// ever removed from the table.
void LoadLabels(host::StringDictionary& table, std::string_view language);

}  // namespace corvalo::core

#endif  // CORVALO_CORE_LABELS_H_
