// The command line of a bench run: "--name value" pairs, each name one the
// run declares. Unknown names and a name without its value are refused, so a
// typing error does not run a different bench than the one asked for.
#ifndef CORVALO_BENCH_SITE_FLAGS_H_
#define CORVALO_BENCH_SITE_FLAGS_H_

#include <map>
#include <string>
#include <vector>

namespace corvalo::bench {

class Flags {
 public:
  // `known` maps each name (without "--") to its default value. Throws
  // std::invalid_argument naming the word that is wrong.
  Flags(int argc, char** argv, std::map<std::string, std::string> known);

  std::string Text(const std::string& name) const { return values_.at(name); }
  int Number(const std::string& name) const { return std::stoi(values_.at(name)); }
  // "5000,10000" as numbers; "sqlite,postgresql" as words.
  std::vector<int> Numbers(const std::string& name) const;
  std::vector<std::string> Words(const std::string& name) const;
  // One line with every value, for the head of a report.
  std::string Summary() const;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_FLAGS_H_
