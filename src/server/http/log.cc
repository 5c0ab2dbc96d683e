#include "server/http/log.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

#include "automation/mutex.h"

namespace corvalo::server {
namespace {

// What the lines name as their origin; "" for the host name.
struct LogOrigin {
  automation::Mutex mutex;
  std::string name GUARDED_BY(mutex);
};
LogOrigin& TheOrigin() {
  static LogOrigin log_origin;
  return log_origin;
}

const std::string& HostName() {
  static const std::string name = [] {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return std::string("localhost");
    return std::string(buffer);
  }();
  return name;
}

void AppendClean(std::string& line, std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    line += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
}

// "2026-12-22T07:01:02Z"
void AppendUtcTime(std::string& line) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  char stamp[32];
  if (::gmtime_r(&now, &utc) == nullptr || std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) {
    line += "0000-00-00T00:00:00Z";
    return;
  }
  line += stamp;
}

}  // namespace

void SetLogOrigin(std::string_view origin) noexcept {
  try {
    std::string clean;
    AppendClean(clean, origin);
    LogOrigin& log_origin = TheOrigin();
    automation::MutexLock lock(log_origin.mutex);
    log_origin.name = std::move(clean);
  } catch (...) {
    // Out of memory at start: the lines keep the origin they had.
  }
}

void SetLogOrigin(std::string_view host, uint16_t port) noexcept {
  try {
    const bool v6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
    std::string origin = v6 ? "[" + std::string(host) + "]" : std::string(host);
    SetLogOrigin(origin + ":" + std::to_string(port));
  } catch (...) {
    // As above.
  }
}

void LogLine(std::string_view text) noexcept {
  try {
    std::string line;
    line.reserve(64 + text.size());
    AppendUtcTime(line);
    line += " corvalo[";
    {
      LogOrigin& log_origin = TheOrigin();
      automation::MutexLock lock(log_origin.mutex);
      AppendClean(line, log_origin.name.empty() ? HostName() : log_origin.name);
    }
    line += "]: ";
    AppendClean(line, text);
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(STDERR_FILENO, p, left);
      if (n <= 0) break;  // nothing sensible to do when stderr itself fails
      p += n;
      left -= static_cast<size_t>(n);
    }
  } catch (...) {
    // Out of memory while logging: drop the line rather than fail the caller.
  }
}

}  // namespace corvalo::server
