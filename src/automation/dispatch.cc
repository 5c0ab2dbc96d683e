/*
 * Turns get, put and call requests into Invoke with the matching kind. Get and Put pass local
 * arguments, so values a member writes back don't reach the caller; Call with a vector lets the
 * caller see them.
 */
#include "automation/dispatch.h"

namespace corvalo::automation {

Variant Dispatch::Get(std::string_view member, std::vector<Variant> args) {
  return Invoke(member, CallKind::kGet, args);
}

void Dispatch::Put(std::string_view member, Variant value) {
  Variant args[1] = {std::move(value)};
  Invoke(member, CallKind::kPut, args);
}

Variant Dispatch::Call(std::string_view member, std::vector<Variant>& args) {
  return Invoke(member, CallKind::kMethod, args);
}

Variant Dispatch::Call(std::string_view member) { return Invoke(member, CallKind::kMethod, {}); }

}  // namespace corvalo::automation
