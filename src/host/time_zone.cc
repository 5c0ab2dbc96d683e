/*
 * Reads the clock as UTC, shifts a UTC time into the process's zone through the C library, and
 * checks and sets that zone. UseTimeZone takes its name unchecked, so IsKnownTimeZone has to come
 * before it, and LocalFromUtc follows whatever zone is then in force.
 */
#include "host/time_zone.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "host/signed_token.h"

namespace corvalo::host {
namespace {

// The dot is not accepted, which keeps ".." out of the path built from the name.
bool IsZoneNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
         c == '+' || c == '-';
}

bool IsPlainZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    if (!IsZoneNameCharacter(c)) return false;
  }
  return name.find("//") == std::string_view::npos;
}

}  // namespace

automation::DateTime UtcNow() { return automation::DateTime::FromSeconds(UnixNow()); }

automation::DateTime LocalFromUtc(automation::DateTime utc) {
  const std::time_t at = static_cast<std::time_t>(utc.seconds());
  std::tm local{};
  if (::localtime_r(&at, &local) == nullptr) return utc;
  // tm_gmtoff is the zone's offset at that moment, daylight saving included.
  return utc.AddSeconds(local.tm_gmtoff);
}

bool IsKnownTimeZone(std::string_view name) {
  if (!IsPlainZoneName(name)) return false;
  const char* folder = std::getenv("TZDIR");
  std::string path = folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo";
  path += '/';
  path += name;
  std::ifstream file(path, std::ios::binary);
  char magic[4] = {};
  // A folder such as "Europe", or a file under four bytes, fails the read and is no zone.
  return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

// The tzset call makes the C library take up the new TZ; localtime_r need not reread it.
void UseTimeZone(const std::string& name) {
  ::setenv("TZ", name.c_str(), 1);
  ::tzset();
}

}  // namespace corvalo::host
