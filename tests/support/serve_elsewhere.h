// A `corvalo serve` of the build started in a folder of the test's choosing,
// with only the arguments the test gives, as an operator starts it from
// anywhere; stopped (SIGTERM) when the object goes
// (tests/support/serve_process.h).
#ifndef CORVALO_TESTS_SUPPORT_SERVE_ELSEWHERE_H_
#define CORVALO_TESTS_SUPPORT_SERVE_ELSEWHERE_H_

#include <string>
#include <vector>

#include "support/serve_process.h"

namespace corvalo::testing {

class ServeElsewhere {
 public:
  // Runs `corvalo serve --listen 127.0.0.1:0 ARGS...` in `folder` and waits
  // for the line that names its port; throws when it exits first.
  ServeElsewhere(const std::string& folder, const std::vector<std::string>& args,
                 const std::string& binary = CORVALO_BINARY)
      : process_(Options(folder, args, binary)) {}

  uint16_t port() const { return process_.port(); }

 private:
  static ServeOptions Options(const std::string& folder, const std::vector<std::string>& args,
                              const std::string& binary) {
    ServeOptions options;
    options.args = args;
    options.folder = folder;
    options.binary = binary;
    return options;
  }

  ServeProcess process_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_SERVE_ELSEWHERE_H_
