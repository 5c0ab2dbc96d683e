#include "server/log.h"

#include <unistd.h>

#include <string>

namespace corvalo::server {

void LogLine(std::string_view text) noexcept {
  try {
    std::string line = "corvalo: ";
    line.reserve(line.size() + text.size() + 1);
    for (char c : text) {
      unsigned char u = static_cast<unsigned char>(c);
      line += (u < 0x20 || u == 0x7f) ? '?' : c;
    }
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
