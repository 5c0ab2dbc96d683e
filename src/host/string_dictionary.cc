/*
 * Keeps the entries in a vector in insertion order, with a hash index from each key to its
 * position there. The two must change together: a lookup takes the position from the index and
 * reads the vector, so a stale one would give another key's value. Calls by member name enter
 * through Invoke, which turns the arguments into text and uses the same C++ methods.
 */
#include "host/string_dictionary.h"

#include "automation/error.h"
#include "automation/member_table.h"

namespace corvalo::host {

using automation::Variant;

void StringDictionary::Add(std::string_view key, std::string_view value) {
  if (Exists(key)) automation::RaiseRuntime(automation::kDuplicateKey, "Dictionary", key);
  // The size before the append is the position the new entry takes, so this must come first.
  index_.emplace(std::string(key), entries_.size());
  entries_.emplace_back(std::string(key), std::string(value));
}

void StringDictionary::Set(std::string_view key, std::string_view value) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    Add(key, value);
  } else {
    entries_[it->second].second.assign(value);
  }
}

const std::string& StringDictionary::Item(std::string_view key) const {
  // Static, so that the reference returned for an absent key outlives the call.
  static const std::string kEmpty;
  auto it = index_.find(key);
  return it == index_.end() ? kEmpty : entries_[it->second].second;
}

bool StringDictionary::Exists(std::string_view key) const { return index_.find(key) != index_.end(); }

void StringDictionary::Remove(std::string_view key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  size_t position = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  // Entries behind the removed one have moved down: with position 1 of three gone, index 2 becomes
  // 1.
  for (auto& [k, i] : index_) {
    if (i > position) --i;
  }
}

Variant StringDictionary::Invoke(std::string_view member, automation::CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<StringDictionary>;
  // Built on the first call and shared by all dictionaries; the handlers get the instance as an
  // argument.
  static const Table table = [] {
    Table t("Dictionary");
    t.Property(
         "item",
         [](StringDictionary& d, std::span<Variant> a) {
           std::string key = a[0].ToText();
           // An absent key gives a default Variant here, not the empty text Item returns.
           return d.Exists(key) ? Variant(d.Item(key)) : Variant();
         },
         [](StringDictionary& d, std::span<Variant> a) {
           d.Set(a[0].ToText(), a[1].ToText());
           return Variant();
         },
         1)
        .Default("item")
        .Method(
            "Add",
            [](StringDictionary& d, std::span<Variant> a) {
              d.Add(a[0].ToText(), a[1].ToText());
              return Variant();
            },
            2, 2)
        .Method(
            "Exists", [](StringDictionary& d, std::span<Variant> a) { return Variant(d.Exists(a[0].ToText())); }, 1, 1)
        .Method(
            "Remove",
            [](StringDictionary& d, std::span<Variant> a) {
              d.Remove(a[0].ToText());
              return Variant();
            },
            1, 1)
        .ReadOnly("Count", &StringDictionary::Count);
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::host
