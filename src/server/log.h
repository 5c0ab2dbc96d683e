// One-line diagnostics of the web host, written to stderr.
//
// Each call writes exactly one line with one write(2), so lines from several
// worker threads never interleave. Control characters in the text (a line end
// inside an error description, say) are replaced, so no caller can forge or
// split a line. Callers never pass cookies, form bodies or tokens.
#ifndef CORVALO_SERVER_LOG_H_
#define CORVALO_SERVER_LOG_H_

#include <string_view>

namespace corvalo::server {

// Writes "corvalo: <text>\n" to stderr. Never throws.
void LogLine(std::string_view text) noexcept;

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_LOG_H_
