#include <iostream>
#include <string>

#include "admin/password_hash.h"
#include "cli/commands.h"

namespace corvalo::cli {

int HashPassword(const Arguments& args) {
  if (!args.operands.empty() || !args.flags.empty()) throw UsageError{"hash-password takes no operand"};
  // One line: the password is never an argument, which other users could
  // read in the process list.
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    std::cerr << "corvalo hash-password: no password on standard input\n";
    return kFailed;
  }
  try {
    std::cout << admin::HashPassword(password) << '\n';
    return kDone;
  } catch (...) {
    return ReportFailure("hash-password");
  }
}

}  // namespace corvalo::cli
