// Mapping of virtual paths onto a folder of the file system.
#ifndef CORVALO_HOST_VIRTUAL_PATH_H_
#define CORVALO_HOST_VIRTUAL_PATH_H_

#include <string>
#include <string_view>

namespace corvalo::host {

// The physical path of `virtual_path` under `root`: "." and ".." segments are
// resolved, and a path that would leave the root, holds a NUL or a backslash,
// fails with an AutomationError (number 5, source "Server.MapPath").
// `root` is a folder path without a trailing slash.
std::string MapUnderRoot(std::string_view root, std::string_view virtual_path);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_VIRTUAL_PATH_H_
