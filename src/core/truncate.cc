// Filling "<user>" into an event text within MaxMsgSize characters.
#include <cmath>

#include "automation/utf8.h"
#include "core/replace_all.h"
#include "core/vintalk.h"
#include "store/schema/database_routines.h"

namespace corvalo::core {

std::string Vintalk::Truncate(const std::string& strMsg, const std::string& strSearchString,
                              std::string& strReplacedWith, int16_t intMaxLength) {
  // An empty search string would match at the same position forever in the loop below.
  if (strSearchString.empty()) return strMsg;
  size_t occurrences = 0;
  // Stepping past the whole match counts the same non-overlapping occurrences that ReplaceAll
  // replaces.
  for (size_t at = strMsg.find(strSearchString); at != std::string::npos;
       at = strMsg.find(strSearchString, at + strSearchString.size())) {
    ++occurrences;
  }
  if (occurrences > 0) {
    const auto rest = static_cast<float>(automation::Utf8Length(ReplaceAll(strMsg, strSearchString, "")));
    // Each occurrence gets an equal share, rounded down: a limit of 20 with 5 other characters and
    // 2 occurrences gives 7.5, so 7 each and at most 19 in all. The share is negative when the
    // other characters alone exceed the limit; the name then becomes empty.
    const auto room =
        static_cast<int64_t>(std::floor((static_cast<float>(intMaxLength) - rest) / static_cast<float>(occurrences)));
    const auto length = static_cast<int64_t>(automation::Utf8Length(strReplacedWith));
    if (room < length) {
      // Under 3 characters there is no room for "...": the name is cut bare.
      strReplacedWith =
          room < 3
              ? std::string(automation::Utf8Prefix(strReplacedWith, static_cast<size_t>(std::max<int64_t>(room, 0))))
              : store::Shorten(strReplacedWith, static_cast<int16_t>(room));
    }
  }
  return ReplaceAll(strMsg, strSearchString, strReplacedWith);
}

}  // namespace corvalo::core
