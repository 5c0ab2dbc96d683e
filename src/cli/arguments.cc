/*
 * Sorts the words in one pass: the first that is not an option becomes the verb, later ones
 * operands, and options are checked against the caller's two lists. Values stay text for the verb
 * to convert.
 */
#include "cli/arguments.h"

#include <algorithm>

namespace corvalo::cli {

std::string Arguments::Flag(const std::string& name, const std::string& fallback) const {
  auto it = flags.find(name);
  return it == flags.end() ? fallback : it->second;
}

Arguments ParseArguments(const std::vector<std::string>& argv, const std::vector<std::string>& known_flags,
                         const std::vector<std::string>& known_switches) {
  Arguments args;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    // Only a longer word starting with "--" is an option, so "-1" and a bare "--" count as
    // operands.
    if (word.rfind("--", 0) != 0 || word == "--") {
      if (args.verb.empty()) {
        args.verb = word;
      } else {
        args.operands.push_back(word);
      }
      continue;
    }
    std::string name = word;
    std::optional<std::string> value;
    if (size_t eq = word.find('='); eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
    }
    if (std::find(known_switches.begin(), known_switches.end(), name) != known_switches.end()) {
      if (value) throw UsageError{"option " + name + " takes no value"};
      args.flags[name] = "true";
      continue;
    }
    if (std::find(known_flags.begin(), known_flags.end(), name) == known_flags.end()) {
      throw UsageError{"unknown option " + name};
    }
    if (!value) {
      if (i + 1 >= argv.size()) throw UsageError{"option " + name + " needs a value"};
      // Advancing i keeps the value from being read again as an operand.
      value = argv[++i];
    }
    args.flags[name] = *value;
  }
  return args;
}

}  // namespace corvalo::cli
