// The command line of `corvalo`: a verb, its flags and its operands.
#ifndef CORVALO_CLI_ARGUMENTS_H_
#define CORVALO_CLI_ARGUMENTS_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvalo::cli {

// Exit statuses of every verb.
enum ExitStatus { kDone = 0, kFailed = 1, kUsage = 2 };

// A usage error: the message is printed with the usage text, exit status 2.
struct UsageError {
  std::string message;
};

struct Arguments {
  std::string verb;
  std::map<std::string, std::string> flags;  // "--db" -> value
  std::vector<std::string> operands;

  // The value of a flag, or `fallback`.
  std::string Flag(const std::string& name, const std::string& fallback) const;
};

// Splits argv. Flags take a value, as "--db VALUE" or "--db=VALUE"; switches
// (`known_switches`) take none and read as "true" when given. Only known
// names are accepted, anything else is a UsageError.
Arguments ParseArguments(const std::vector<std::string>& argv, const std::vector<std::string>& known_flags,
                         const std::vector<std::string>& known_switches = {});

}  // namespace corvalo::cli

#endif  // CORVALO_CLI_ARGUMENTS_H_
