/*
 * Answers registry lookups from a text file in .reg format. GetRegistryValue compares the file's
 * current identity with the one last read; a difference makes it read the text again and drop the
 * remembered answers. Otherwise it returns a remembered answer, or parses the kept text for the
 * requested key. ParseRegistryKey collects that key's values under case-folded names, and
 * QueryRegistryValue converts one of them to a Variant. A mutex guards the state shared between
 * lookups.
 */
#include "core/registry.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "automation/ascii.h"
#include "automation/mutex.h"
#include "host/utf8_encode.h"

namespace corvalo::core {
namespace {

using automation::FoldCase;
using automation::Variant;

// Callers pass key paths without the root. The prefix is added before comparing, so sections under
// another root do not match.
constexpr std::string_view kMachineRoot = "HKEY_LOCAL_MACHINE\\";

// Turns a UTF-16LE file (with its byte-order mark) into UTF-8; strips a UTF-8 mark.
std::string ToUtf8(std::string_view raw) {
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return std::string(raw.substr(3));
  if (raw.size() < 2 || raw[0] != '\xFF' || raw[1] != '\xFE') return std::string(raw);
  std::string out;
  // Steps through two-byte units, low byte first, starting after the mark. The bound leaves out a
  // single trailing byte.
  for (size_t i = 2; i + 1 < raw.size(); i += 2) {
    uint32_t unit =
        uint32_t{static_cast<unsigned char>(raw[i])} | (uint32_t{static_cast<unsigned char>(raw[i + 1])} << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < raw.size()) {
      uint32_t low =
          uint32_t{static_cast<unsigned char>(raw[i + 2])} | (uint32_t{static_cast<unsigned char>(raw[i + 3])} << 8);
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra step of i then skips the second unit, which is already used.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    host::AppendUtf8(out, unit);
  }
  return out;
}

std::string_view Trim(std::string_view s) { return automation::TrimBlanks(s, " \t\r"); }

// Reads a quoted .reg string at the start of `s`, undoing \\ and \"; sets
// `rest` to what follows the closing quote. False when it is not one.
bool ReadQuoted(std::string_view s, std::string& out, std::string_view& rest) {
  if (s.empty() || s.front() != '"') return false;
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      // The character after a backslash is taken literally whatever it is, so an escaped quote
      // does not end the string.
      out += s[++i];
    } else if (s[i] == '"') {
      rest = s.substr(i + 1);
      return true;
    } else {
      out += s[i];
    }
  }
  return false;
}

// Returns nullopt for data to be dropped, such as text after a closing quote. Data in a form not
// handled here comes back as kOther, so that a lookup can tell an unsupported type from a missing
// value.
std::optional<RegistryKey::Value> ParseValue(std::string_view data) {
  RegistryKey::Value value{RegistryKey::Value::kOther, {}, 0};
  std::string_view rest;
  if (ReadQuoted(data, value.text, rest)) {
    if (!Trim(rest).empty()) return std::nullopt;
    value.kind = RegistryKey::Value::kString;
    return value;
  }
  constexpr std::string_view kDword = "dword:";
  // Needs exactly eight digits, which always fit in 32 bits: "dword:0000001f" gives 1 * 16 + 15 =
  // 31. Another length falls through to kOther.
  if (data.size() == kDword.size() + 8 && FoldCase(data.substr(0, kDword.size())) == kDword) {
    uint32_t number = 0;
    for (char c : data.substr(kDword.size())) {
      int digit = (c >= '0' && c <= '9')   ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
      if (digit < 0) return std::nullopt;
      number = number * 16 + static_cast<uint32_t>(digit);
    }
    value.kind = RegistryKey::Value::kDword;
    value.number = number;
  }
  return value;
}

}  // namespace

std::optional<RegistryKey> ParseRegistryKey(std::string_view file_text, std::string_view key_path) {
  const std::string text = ToUtf8(file_text);
  const std::string wanted = FoldCase(std::string(kMachineRoot) + std::string(key_path));
  std::optional<RegistryKey> found;
  bool inside = false;
  std::istringstream lines(text);
  for (std::string raw; std::getline(lines, raw);) {
    std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The test for ']' comes first because a line of just "[" would make size() - 2 wrap around.
      inside = line.back() == ']' && FoldCase(Trim(line.substr(1, line.size() - 2))) == wanted;
      // A section that occurs twice adds to the same key, and a later value replaces an earlier
      // one of the same name. A section without values still yields a key, unlike an absent one.
      if (inside && !found) found.emplace();
      continue;
    }
    if (!inside) continue;
    std::string name;
    std::string_view rest;
    if (!ReadQuoted(line, name, rest)) continue;
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') continue;
    if (auto value = ParseValue(Trim(rest.substr(1)))) found->values[FoldCase(name)] = *value;
  }
  return found;
}

// When the key or value is not found, `out` is left untouched; for an unsupported type it is reset
// to an empty Variant.
RegistryStatus QueryRegistryValue(const std::optional<RegistryKey>& key, std::string_view value_name, Variant& out) {
  if (!key) return kRegistryNotFound;
  auto it = key->values.find(FoldCase(value_name));
  if (it == key->values.end()) return kRegistryNotFound;
  switch (it->second.kind) {
    case RegistryKey::Value::kString:
      out = Variant(it->second.text);
      return kRegistryOk;
    case RegistryKey::Value::kDword:
      // Values above 7fffffff come out negative: ffffffff becomes -1.
      out = Variant(static_cast<int32_t>(it->second.number));
      return kRegistryOk;
    case RegistryKey::Value::kOther:
      break;
  }
  out = Variant();
  return kRegistryBadType;
}

std::string RegistryPath() {
  const char* path = std::getenv("CORVALO_REGISTRY");
  return path != nullptr && *path != '\0' ? path : "/etc/corvalo/registry.reg";
}

namespace {

// The store file's text as last read, with what identifies that version of
// the file: a lookup reads the file again only when one of them changed.
struct FileVersion {
  std::string path;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  bool operator==(const FileVersion& other) const {
    return path == other.path && exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileVersion VersionOf(const std::string& path) {
  FileVersion version;
  version.path = path;
  struct stat info {};
  // A missing file keeps the default fields, so two lookups without the file compare equal and do
  // not trigger another read.
  if (::stat(path.c_str(), &info) != 0) return version;
  version.exists = true;
  version.device = info.st_dev;
  version.inode = info.st_ino;
  version.size = info.st_size;
  version.modified = info.st_mtim;
  return version;
}

// What the lookups found in the file's text as last read, with what
// identifies that version of the file: the file is read and parsed again
// only when one of them changed.
struct StoreView {
  automation::Mutex mutex;
  FileVersion version GUARDED_BY(mutex);
  std::string text GUARDED_BY(mutex);
  std::unordered_map<std::string, Variant> found GUARDED_BY(mutex);  // key path, '\n', value name
};

}  // namespace

Variant GetRegistryValue(std::string_view key_path, std::string_view value_name) {
  static StoreView store;
  // Taken before the file is read. If the file changes in between, the older identity is recorded
  // and the next lookup sees a difference and reads again.
  const FileVersion version = VersionOf(RegistryPath());
  std::string lookup(key_path);
  lookup += '\n';
  lookup += value_name;
  automation::MutexLock lock(store.mutex);
  // The initial version has an empty path, which RegistryPath does not return, so the first lookup
  // always reads.
  if (!(version == store.version) || version.path.empty()) {
    std::string text;
    if (version.exists) {
      std::ifstream file(version.path, std::ios::binary);
      std::ostringstream contents;
      if (file) contents << file.rdbuf();
      text = contents.str();
    }
    store.text = std::move(text);
    store.version = version;
    store.found.clear();
  } else if (auto known = store.found.find(lookup); known != store.found.end()) {
    return known->second;
  }
  Variant value;
  // The status is not passed on: a missing key, a missing value and an unsupported type all give
  // an empty Variant. That answer is remembered too, so repeated misses do not parse the text
  // again.
  if (!store.text.empty()) QueryRegistryValue(ParseRegistryKey(store.text, key_path), value_name, value);
  store.found.emplace(std::move(lookup), value);
  return value;
}

}  // namespace corvalo::core
