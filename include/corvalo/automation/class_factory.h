// ClassFactory: creates objects from their class names ("Corvalo.Vintalk").
//
// Names compare without regard to case. The library's creatable classes are
// registered in one place (include/corvalo/classes.h); pages and the host
// create objects only through a factory.
#ifndef CORVALO_AUTOMATION_CLASS_FACTORY_H_
#define CORVALO_AUTOMATION_CLASS_FACTORY_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvalo/automation/dispatch.h"

namespace corvalo::automation {

class ClassFactory {
 public:
  using Creator = std::function<std::shared_ptr<Dispatch>()>;

  // Registers a class; a second registration under the same name replaces the first.
  void Register(std::string_view class_name, Creator creator);

  // A new object of the class. An unknown name fails with error 429, naming it.
  std::shared_ptr<Dispatch> Create(std::string_view class_name) const;

  bool Knows(std::string_view class_name) const;

 private:
  std::unordered_map<std::string, Creator> creators_;
};

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_CLASS_FACTORY_H_
