/*
 * Lays the command line over a map of defaults, whose keys are also the only names allowed, and
 * splits values at commas on request. Asking for an undeclared name throws std::out_of_range.
 */
#include "site/flags.h"

#include <sstream>
#include <stdexcept>

namespace corvalo::bench {

Flags::Flags(int argc, char** argv, std::map<std::string, std::string> known) : values_(std::move(known)) {
  // Words are taken in pairs, so a value may itself begin with "--"; of a repeated name the last
  // value stays.
  for (int i = 1; i < argc; i += 2) {
    const std::string word = argv[i];
    if (word.rfind("--", 0) != 0 || values_.count(word.substr(2)) == 0) {
      throw std::invalid_argument("unknown option " + word);
    }
    if (i + 1 >= argc) throw std::invalid_argument(word + " needs a value");
    values_[word.substr(2)] = argv[i + 1];
  }
}

std::vector<std::string> Flags::Words(const std::string& name) const {
  std::vector<std::string> words;
  std::stringstream in(values_.at(name));
  for (std::string word; std::getline(in, word, ',');) {
    // Empty pieces are dropped: "5000,,10000" gives two words.
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

std::vector<int> Flags::Numbers(const std::string& name) const {
  std::vector<int> numbers;
  for (const std::string& word : Words(name)) numbers.push_back(std::stoi(word));
  return numbers;
}

std::string Flags::Summary() const {
  std::string line;
  // The map is sorted, so the order is by name, not as typed.
  for (const auto& [name, value] : values_) line += (line.empty() ? "--" : " --") + name + " " + value;
  return line;
}

}  // namespace corvalo::bench
