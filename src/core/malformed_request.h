// A request value that a handler needs as a number and that is not one.
//
// The chat object fails the request with the conversion's own runtime error
// (13 type mismatch, 6 overflow, 5 for a number outside what the field
// allows), as any error reaches the page that drives it. It is raised as
// this type so that a host can tell a browser's malformed request from a
// fault of its own: the site answers it with 400 (server/site/chat_page.cc).
#ifndef CORVALO_CORE_MALFORMED_REQUEST_H_
#define CORVALO_CORE_MALFORMED_REQUEST_H_

#include <string>
#include <string_view>

#include "automation/error.h"

namespace corvalo::core {

class MalformedRequestValue : public automation::AutomationError {
 public:
  // `cause` is the conversion's error; `name` the request value's name.
  MalformedRequestValue(const automation::AutomationError& cause, std::string_view name)
      : automation::AutomationError(cause), name_(name) {}

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace corvalo::core

#endif  // CORVALO_CORE_MALFORMED_REQUEST_H_
