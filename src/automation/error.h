// Errors raised through the automation layer.
//
// Every failure that reaches a page is an AutomationError: a 32-bit number, a
// source text naming the failing part and a description. Runtime errors carry
// the small numbers a page script knows (13 type mismatch, 6 overflow, ...);
// numbered errors of the component carry 0x80040000 plus their number and a
// description ending in " (Error N) ".
#ifndef CORVALO_AUTOMATION_ERROR_H_
#define CORVALO_AUTOMATION_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvalo::automation {

// Base of the component's own error numbers (the object-error base).
inline constexpr int32_t kObjectErrorBase = static_cast<int32_t>(0x80040000u);

// Runtime error numbers used across the layers.
enum RuntimeError : int32_t {
  kInvalidArgument = 5,       // "Invalid procedure call or argument"
  kOverflow = 6,              // "Overflow"
  kTypeMismatch = 13,         // "Type mismatch"
  kObjectRequired = 91,       // "Object variable not set"
  kInvalidUseOfNull = 94,     // "Invalid use of Null"
  kPropertyReadOnly = 383,    // "Property is read-only"
  kPropertyWriteOnly = 394,   // "Property is write-only"
  kCannotCreateObject = 429,  // "Component can't create object"
  kUnknownMember = 438,       // "Object doesn't support this property or method"
  kWrongArgumentCount = 450,  // "Wrong number of arguments or invalid property assignment"
  kDuplicateKey = 457,        // "This key is already associated with an element of this collection"
};

class AutomationError : public std::runtime_error {
 public:
  AutomationError(int32_t number, std::string source, std::string description);

  int32_t number() const { return number_; }
  const std::string& source() const { return source_; }
  const std::string& description() const { return description_; }

 private:
  int32_t number_;
  std::string source_;
  std::string description_;
};

// A runtime error with its standard description; `detail`, when given, is
// appended after ": " (a member name, a class name).
[[noreturn]] void RaiseRuntime(RuntimeError error, std::string_view source, std::string_view detail = {});

// The description a runtime error carries, without detail.
std::string_view RuntimeErrorText(RuntimeError error);

// A numbered error N of the component: number kObjectErrorBase + N, the
// given source, and `text` followed by " (Error N) ".
AutomationError NumberedError(int n, std::string source, std::string_view text);
[[noreturn]] void RaiseNumbered(int n, std::string source, std::string_view text);

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_ERROR_H_
