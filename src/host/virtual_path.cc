/*
 * Resolves a virtual path purely as text, without asking the file system: segments go onto a
 * stack, ".." pops one, and what remains is joined to the root.
 */
#include "host/virtual_path.h"

#include <vector>

#include "automation/error.h"

namespace corvalo::host {

std::string MapUnderRoot(std::string_view root, std::string_view virtual_path) {
  auto refuse = [&] {
    automation::RaiseRuntime(automation::kInvalidArgument, "Server.MapPath", "the path leaves the web root");
  };
  if (virtual_path.find('\0') != std::string_view::npos || virtual_path.find('\\') != std::string_view::npos) {
    refuse();
  }
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= virtual_path.size()) {
    size_t end = virtual_path.find('/', start);
    if (end == std::string_view::npos) end = virtual_path.size();
    std::string_view segment = virtual_path.substr(start, end - start);
    if (segment == "..") {
      // Tested before the pop, so "a/../../b" is refused at its second "..".
      if (segments.empty()) refuse();
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      // Empty segments are dropped, so "/a//b/" and "a/b" map to the same path.
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string path(root);
  for (std::string_view segment : segments) {
    path += '/';
    path += segment;
  }
  return path;
}

}  // namespace corvalo::host
