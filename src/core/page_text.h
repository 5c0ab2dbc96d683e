// Building a piece of a page as text, for the renderers whose parts are
// functions of their own: each part returns its lines, and the frame writes
// them in order. A line ends in CR LF, as Vintalk::WriteLine ends it.
#ifndef CORVALO_CORE_PAGE_TEXT_H_
#define CORVALO_CORE_PAGE_TEXT_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvalo::core {

inline void AppendLine(std::string& out, std::string_view line) {
  out.append(line);
  out.append("\r\n");
}

inline void AppendLines(std::string& out, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) AppendLine(out, line);
}

}  // namespace corvalo::core

#endif  // CORVALO_CORE_PAGE_TEXT_H_
