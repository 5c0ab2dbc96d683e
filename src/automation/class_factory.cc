/*
 * Maps class names, folded to lower case, to creators, so lookups ignore ASCII case. Registering a
 * name again replaces its creator; creating an unknown one raises runtime error 429.
 */
#include "automation/class_factory.h"

#include "automation/error.h"
#include "automation/member_table.h"

namespace corvalo::automation {

void ClassFactory::Register(std::string_view class_name, Creator creator) {
  creators_[FoldCase(class_name)] = std::move(creator);
}

std::shared_ptr<Dispatch> ClassFactory::Create(std::string_view class_name) const {
  auto it = creators_.find(FoldCase(class_name));
  if (it == creators_.end()) RaiseRuntime(kCannotCreateObject, "CreateObject", class_name);
  return it->second();
}

bool ClassFactory::Knows(std::string_view class_name) const { return creators_.count(FoldCase(class_name)) != 0; }

}  // namespace corvalo::automation
