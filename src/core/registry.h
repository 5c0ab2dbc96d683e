// The machine-wide setting store.
//
// Settings live in a text file in the Windows registry export format (".reg",
// UTF-8 or UTF-16 with a byte-order mark). A lookup reads the file again
// whenever it changed (its size, time or inode), so a change applies to the
// next request without the file being read for every one. Its path comes from the environment
// variable CORVALO_REGISTRY, else /etc/corvalo/registry.reg. Only values under
// HKEY_LOCAL_MACHINE are read:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Brenholt\Corvalo]
//   "Language"="FR"
//   "Name"=dword:0000000a
//
// Key paths and value names compare without regard to case.
#ifndef CORVALO_CORE_REGISTRY_H_
#define CORVALO_CORE_REGISTRY_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "automation/variant.h"

namespace corvalo::core {

// The key path under which the chat keeps its settings.
inline constexpr std::string_view kSettingsKey = "SOFTWARE\\Brenholt\\Corvalo";

// The status a query returns.
enum RegistryStatus : int32_t { kRegistryOk = 0, kRegistryNotFound = 2, kRegistryBadType = -1 };

// One key of the store: its values by folded name, as the file wrote them.
struct RegistryKey {
  struct Value {
    enum Kind { kString, kDword, kOther } kind;
    std::string text;  // kString
    uint32_t number;   // kDword
  };
  std::map<std::string, Value> values;
};

// Finds the key `key_path` under HKEY_LOCAL_MACHINE in the text of a .reg
// file; nullopt when the file does not hold it.
std::optional<RegistryKey> ParseRegistryKey(std::string_view file_text, std::string_view key_path);

// Reads a value of an open key into `out`: a string as Text, a dword as Int32.
// An absent key or value leaves `out` untouched and gives kRegistryNotFound;
// a value of another type leaves it empty and gives kRegistryBadType.
RegistryStatus QueryRegistryValue(const std::optional<RegistryKey>& key, std::string_view value_name,
                                  automation::Variant& out);

// The value under `key_path` of HKEY_LOCAL_MACHINE in the store file, or an
// empty Variant. A missing or unreadable file reads as empty; nothing fails.
automation::Variant GetRegistryValue(std::string_view key_path, std::string_view value_name);

// The path of the store file.
std::string RegistryPath();

}  // namespace corvalo::core

#endif  // CORVALO_CORE_REGISTRY_H_
