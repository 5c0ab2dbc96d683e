/*
 * Answers requests for pictures from one folder, reading each file whole into the response body. A
 * URL passes the prefix check, decoding, the name checks and the mapping to a physical path before
 * a file is opened; the opened descriptor is then checked again for kind and size. The response
 * takes its 200 and its headers only once all bytes are in.
 */
#include "server/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "automation/error.h"
#include "host/virtual_path.h"
#include "server/form_decoding.h"
#include "server/log.h"

namespace corvalo::server {
namespace {

// Images are small; a larger file here is a mistake, not something to send.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// Percent-decodes the path below the prefix; refuses dot-names segment by
// segment, which also refuses "..".
std::optional<std::string> RelativePath(std::string_view encoded) {
  // Decoding precedes the check, so an encoded dot counts as a dot: "%2e%2e/a.png" becomes
  // "../a.png" and is refused at its first segment. In "a/.b.png" the second segment starts at
  // index 2 with '.', which refuses it too. Empty segments, as in "a//b.png", pass.
  std::string path = DecodePathComponent(encoded);
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && path[start] == '.') return std::nullopt;
    start = end + 1;
  }
  return path;
}

void Serve(const StaticFolder& folder, const HttpRequest& request, HttpResponse& response) {
  if (!request.path.starts_with(folder.url_prefix)) {
    SetStatusPage(response, 404);
    return;
  }
  std::optional<std::string> relative = RelativePath(request.path.substr(folder.url_prefix.size()));
  // An empty rest or a trailing '/' names a folder, and an unlisted extension has no content type;
  // these are turned away before the disk is touched.
  if (!relative || relative->empty() || relative->back() == '/' || ImageContentType(*relative).empty()) {
    SetStatusPage(response, 404);
    return;
  }
  std::string physical;
  try {
    physical = host::MapUnderRoot(folder.folder, "/" + *relative);
  } catch (const automation::AutomationError&) {
    SetStatusPage(response, 404);
    return;
  }
  // Without O_NONBLOCK, opening a named pipe that has no writer would block the thread; the
  // S_ISREG test below then refuses the pipe.
  int fd = ::open(physical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    SetStatusPage(response, 404);
    return;
  }
  // Holds the address of `fd`, so `fd` must be declared first; it closes the file on every return
  // below.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
    SetStatusPage(response, 404);
    return;
  }
  std::string body(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < body.size()) {
    // A short read goes on from `got`, and an interrupted one is repeated. A read of 0 means the
    // file shrank after fstat: the loop ends with too few bytes and the answer is 500, not a
    // cut-off picture.
    ssize_t n = ::pread(fd, body.data() + got, body.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != body.size()) {
    LogLine("cannot read " + physical);
    SetStatusPage(response, 500);
    return;
  }
  response.status = 200;
  response.body = std::move(body);
  response.SetHeader("Content-Type", ImageContentType(*relative));
  response.SetHeader("Cache-Control", folder.cache_control);
  response.SetHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace

std::string_view ImageContentType(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".gif", "image/gif"},     {".png", "image/png"},    {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".webp", "image/webp"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (EndsWithIgnoreCase(file_name, extension)) return type;
  }
  return {};
}

Router::Handler StaticFilesHandler(StaticFolder folder) {
  while (folder.folder.size() > 1 && folder.folder.back() == '/') folder.folder.pop_back();
  return [folder = std::move(folder)](const HttpRequest& request, HttpResponse& response) {
    Serve(folder, request, response);
  };
}

void AddStaticFiles(Router& router, StaticFolder folder) {
  // Copied out because `folder` is moved in the same call below, where the order in which
  // arguments are evaluated is not fixed.
  std::string prefix = folder.url_prefix;
  // Small files in the page cache: read on the network thread.
  router.AddPrefix("GET", prefix, StaticFilesHandler(std::move(folder)), Router::Execution::kInline);
}

}  // namespace corvalo::server
