// Serving the pictures of one folder under a URL prefix (the chat's images).
//
// The part of the path after the prefix is percent-decoded and mapped under
// the folder with host::MapUnderRoot, so no request reaches a file outside
// it; names starting with '.', names without a picture's extension (a
// README, a page, a script) and anything but a regular file (a folder, a
// device) answer 404, so there is no directory listing. Files are read on
// every request and left to the operating system's cache.
#ifndef CORVALO_SERVER_STATIC_FILES_H_
#define CORVALO_SERVER_STATIC_FILES_H_

#include <string>
#include <string_view>

#include "server/router.h"

namespace corvalo::server {

struct StaticFolder {
  std::string url_prefix = "/Corvalo/images/";  // ends with '/'
  std::string folder = "site/images";
  std::string cache_control = "public, max-age=86400";
};

// The Content-Type of a picture by its file name's extension, in any case
// (.gif, .png, .jpg, .jpeg, .svg, .ico, .webp); "" for any other name, which
// is not served.
std::string_view ImageContentType(std::string_view file_name);

// A handler for GET (and so HEAD) under the folder's prefix.
Router::Handler StaticFilesHandler(StaticFolder folder);

// Registers StaticFilesHandler for GET under `folder.url_prefix`.
void AddStaticFiles(Router& router, StaticFolder folder);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_STATIC_FILES_H_
