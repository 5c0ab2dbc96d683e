/*
 * Builds and throws the errors scripts see, in two families: runtime errors keep their small
 * number and a fixed text, component errors get an offset number and a suffix.
 */
#include "automation/error.h"

#include <string>

namespace corvalo::automation {

// The base class is initialised first and copies description, so the text is still there when the
// member takes it by move.
AutomationError::AutomationError(int32_t number, std::string source, std::string description)
    : std::runtime_error(description),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

std::string_view RuntimeErrorText(RuntimeError error) {
  switch (error) {
    case kInvalidArgument:
      return "Invalid procedure call or argument";
    case kOverflow:
      return "Overflow";
    case kTypeMismatch:
      return "Type mismatch";
    case kObjectRequired:
      return "Object variable not set";
    case kInvalidUseOfNull:
      return "Invalid use of Null";
    case kPropertyReadOnly:
      return "Property is read-only";
    case kPropertyWriteOnly:
      return "Property is write-only";
    case kCannotCreateObject:
      return "Component can't create object";
    case kUnknownMember:
      return "Object doesn't support this property or method";
    case kWrongArgumentCount:
      return "Wrong number of arguments or invalid property assignment";
    case kDuplicateKey:
      return "This key is already associated with an element of this collection";
  }
  // Reached for a number cast to RuntimeError that has no case above.
  return "Unknown error";
}

void RaiseRuntime(RuntimeError error, std::string_view source, std::string_view detail) {
  std::string description(RuntimeErrorText(error));
  if (!detail.empty()) {
    description += ": ";
    description += detail;
  }
  throw AutomationError(error, std::string(source), std::move(description));
}

AutomationError NumberedError(int n, std::string source, std::string_view text) {
  std::string description(text);
  description += " (Error ";
  description += std::to_string(n);
  description += ") ";
  // Error 1600 becomes 0x80040000 + 0x640 = 0x80040640, negative as an int32_t, while the
  // description still shows 1600.
  return AutomationError(kObjectErrorBase + n, std::move(source), std::move(description));
}

// Throws what NumberedError builds; code that needs the error object without a throw can call that
// directly.
void RaiseNumbered(int n, std::string source, std::string_view text) {
  throw NumberedError(n, std::move(source), text);
}

}  // namespace corvalo::automation
