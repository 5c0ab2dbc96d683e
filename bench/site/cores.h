// Lists of cores as taskset writes them ("0-3,8").
#ifndef CORVALO_BENCH_SITE_CORES_H_
#define CORVALO_BENCH_SITE_CORES_H_

#include <string>
#include <vector>

namespace corvalo::bench {

// The cores a list names, in order.
std::vector<int> ParseCoreList(const std::string& cores);
// How many cores a list names ("0-3,8" is 5).
int CoreCount(const std::string& cores);
// `hosts` lists of `per_host` cores each, taken in order from `cores`; with
// per_host 0 every host gets the whole list. Throws std::invalid_argument
// when the list has too few cores.
std::vector<std::string> SplitCores(const std::string& cores, int hosts, int per_host);

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_CORES_H_
