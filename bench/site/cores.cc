/*
 * Turns core lists into numbers and deals them out to hosts as new lists.
 */
#include "site/cores.h"

#include <sstream>
#include <stdexcept>

namespace corvalo::bench {

std::vector<int> ParseCoreList(const std::string& cores) {
  std::vector<int> list;
  std::stringstream in(cores);
  for (std::string part; std::getline(in, part, ',');) {
    // In "0-3,8" the part "0-3" adds 0 to 3; "8" has no dash, so first and last are both 8. A part
    // that does not begin with a number makes stoi throw, and a reversed range adds nothing.
    const size_t dash = part.find('-');
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int core = first; core <= last; ++core) list.push_back(core);
  }
  return list;
}

int CoreCount(const std::string& cores) { return static_cast<int>(ParseCoreList(cores).size()); }

std::vector<std::string> SplitCores(const std::string& cores, int hosts, int per_host) {
  if (per_host <= 0) return std::vector<std::string>(static_cast<size_t>(hosts), cores);
  const std::vector<int> list = ParseCoreList(cores);
  if (list.size() < static_cast<size_t>(hosts * per_host)) {
    throw std::invalid_argument(std::to_string(hosts) + " hosts of " + std::to_string(per_host) +
                                " cores do not fit in " + cores);
  }
  std::vector<std::string> split;
  for (int host = 0; host < hosts; ++host) {
    std::string one;
    for (int i = 0; i < per_host; ++i) {
      // "0-3,8" for 2 hosts of 2 gives "0,1" and "2,3"; core 8 stays unused.
      one += (one.empty() ? "" : ",") + std::to_string(list[static_cast<size_t>(host * per_host + i)]);
    }
    split.push_back(one);
  }
  return split;
}

}  // namespace corvalo::bench
