// StringDictionary: text keys to text values, in the order they were added.
//
// The colour and label tables are string dictionaries. Keys match exactly
// (with case). Reading a key that is absent gives an empty text and adds
// nothing. By name a page reaches "item" (the default member, read and
// written), "Add", "Exists", "Remove", "Count" and "Keys".
#ifndef CORVALO_HOST_STRING_DICTIONARY_H_
#define CORVALO_HOST_STRING_DICTIONARY_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automation/dispatch.h"

namespace corvalo::host {

class StringDictionary : public automation::Dispatch {
 public:
  // Adds an entry; a key already present fails with error 457.
  void Add(std::string_view key, std::string_view value);
  // Sets the entry, adding it when absent and replacing it when present.
  void Set(std::string_view key, std::string_view value);
  // The value under `key`, or an empty text when there is none.
  const std::string& Item(std::string_view key) const;
  bool Exists(std::string_view key) const;
  // Removes the entry; nothing happens when it is absent.
  void Remove(std::string_view key);
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // Entries in the order they were first added.
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

  std::string_view ClassName() const override { return "Dictionary"; }
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, size_t, Hash, std::equal_to<>> index_;
};

}  // namespace corvalo::host

#endif  // CORVALO_HOST_STRING_DICTIONARY_H_
