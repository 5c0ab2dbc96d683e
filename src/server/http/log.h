// One-line diagnostics of the web host, written to stderr.
//
// Each line reads "2026-12-22T07:01:02Z corvalo[ORIGIN]: <text>": the time in
// UTC to the second, then the origin, which tells the operator which server
// wrote it when the lines of several hosts are gathered in one place.
//
// Each call writes exactly one line with one write(2), so lines from several
// worker threads never interleave. Control characters in the text and in the
// origin (a line end inside an error description, say) are replaced, so no
// caller can forge or split a line. Callers never pass cookies, form bodies
// or tokens.
#ifndef CORVALO_SERVER_HTTP_LOG_H_
#define CORVALO_SERVER_HTTP_LOG_H_

#include <cstdint>
#include <string_view>

namespace corvalo::server {

// Writes "<UTC time> corvalo[<origin>]: <text>\n" to stderr. Never throws.
void LogLine(std::string_view text) noexcept;

// Sets the origin of every later line; the server's listen address, set once
// at start. Until it is set, or when set to "", the origin is the host's name
// (gethostname). Safe from any thread; never throws.
void SetLogOrigin(std::string_view origin) noexcept;

// The same for a listen address: "HOST:PORT", with an IPv6 address in
// brackets ("[::1]:8080").
void SetLogOrigin(std::string_view host, uint16_t port) noexcept;

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_HTTP_LOG_H_
