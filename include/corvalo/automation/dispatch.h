// Dispatch: an object whose members are called by name.
//
// Pages reach every member of the component's objects by its name, without
// regard to case, as a property read, a property write or a method call.
// Arguments are a span the member may change: a member that takes an argument
// by reference writes the new value back into it.
#ifndef CORVALO_AUTOMATION_DISPATCH_H_
#define CORVALO_AUTOMATION_DISPATCH_H_

#include <span>
#include <string_view>
#include <vector>

#include "corvalo/automation/variant.h"

namespace corvalo::automation {

enum class CallKind { kGet, kPut, kMethod };

class Dispatch {
 public:
  virtual ~Dispatch() = default;

  // The class name, as error sources show it.
  virtual std::string_view ClassName() const = 0;

  // Calls `member` (an empty name is the default member). For kPut the last
  // argument is the value assigned. Fails with an AutomationError: 438 for an
  // unknown member, 383 for writing a read-only property, 394 for reading a
  // write-only one, 450 for a wrong number of arguments, or whatever the
  // member itself raises.
  virtual Variant Invoke(std::string_view member, CallKind kind, std::span<Variant> args) = 0;

  // Shorthands for C++ callers.
  Variant Get(std::string_view member, std::vector<Variant> args = {});
  void Put(std::string_view member, Variant value);
  Variant Call(std::string_view member, std::vector<Variant>& args);
  Variant Call(std::string_view member);
};

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_DISPATCH_H_
