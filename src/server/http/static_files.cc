/*
 * Answers image requests from a folder on disk and, when the folder has no usable file of that
 * name, from a sorted table of images built into the program. A request path is stripped of its
 * prefix, decoded, checked by ServableName and only then opened, so the later steps work on a
 * relative name with a known image extension. HasImage uses the same name check, open and fallback
 * as Serve without producing a response. The handler runs on a network thread, which is why
 * opening a file must not wait.
 */
#include "server/http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "automation/error.h"
#include "host/virtual_path.h"
#include "server/http/form_decoding.h"
#include "server/http/log.h"

namespace corvalo::server {
namespace {

// Images are small; a larger file here is a mistake, not something to send.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  // The size comparison comes first because the subtraction would wrap around for a text shorter
  // than the suffix.
  return text.size() >= suffix.size() && EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// Refuses dot-names segment by segment, which also refuses "..".
std::optional<std::string> RelativePath(std::string path) {
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Looks only at the first character of each segment: "a/.b/c.gif" is refused at ".b", while
    // "a/b.c.gif" passes. Empty segments, as in "a//b.gif", are let through.
    if (end > start && path[start] == '.') return std::nullopt;
    start = end + 1;
  }
  return path;
}

// A regular file of the folder, opened; -1 when there is none (or it is too
// large to be a picture).
int OpenInFolder(const StaticFolder& folder, const std::string& relative, std::string& physical, off_t& size) {
  // Without a configured folder only the built-in images are served.
  if (folder.folder.empty()) return -1;
  try {
    physical = host::MapUnderRoot(folder.folder, "/" + relative);
  } catch (const automation::AutomationError&) {
    // A path that cannot be mapped counts as a missing file, so the caller goes on to the built-in
    // images.
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting for a writer when the name belongs to a FIFO; the
  // regular-file check below then turns it away.
  int fd = ::open(physical.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info {};
  // The checks use the open descriptor, not the path, so they describe the very file that will be
  // read even if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
    ::close(fd);
    return -1;
  }
  size = info.st_size;
  return fd;
}

// The servable name of a decoded path below the prefix, or nullopt.
std::optional<std::string> ServableName(std::string path) {
  std::optional<std::string> relative = RelativePath(std::move(path));
  // An extension without a known content type makes the name unservable, so Serve can rely on a
  // non-empty type later.
  if (!relative || relative->empty() || relative->back() == '/' || ImageContentType(*relative).empty()) {
    return std::nullopt;
  }
  return relative;
}

void Serve(const StaticFolder& folder, const HttpRequest& request, HttpResponse& response) {
  if (!request.path.starts_with(folder.url_prefix)) {
    SetStatusPage(response, 404);
    return;
  }
  std::optional<std::string> relative =
      ServableName(DecodePathComponent(request.path.substr(folder.url_prefix.size())));
  if (!relative) {
    SetStatusPage(response, 404);
    return;
  }
  std::string physical;
  off_t size = 0;
  int fd = OpenInFolder(folder, *relative, physical, size);
  std::string body;
  // A file in the folder takes precedence over a built-in image of the same name.
  if (fd < 0) {
    const BuiltInImage* image = FindBuiltInImage(*relative);
    if (image == nullptr) {
      SetStatusPage(response, 404);
      return;
    }
    body = image->bytes;
  } else {
    // Closes the descriptor on both ways out of this block, the failed read included. The pointer
    // refers to the local variable, so the deleter closes and frees nothing.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    body.assign(static_cast<size_t>(size), '\0');
    size_t got = 0;
    // One pread may return less than asked, so reading goes on at the offset reached. An
    // interrupted call is repeated; zero means the file became shorter after fstat, and the
    // incomplete body is answered with 500. Bytes appended after fstat are not sent.
    while (got < body.size()) {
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
  // An empty type marks a name that is not a supported image; ServableName depends on this.
  return {};
}

const BuiltInImage* FindBuiltInImage(std::string_view name) {
  std::span<const BuiltInImage> images = BuiltInImages();
  // The binary search needs BuiltInImages sorted by name in the order of operator<. It returns the
  // first name not less than the wanted one, so equality is still to be checked.
  auto it = std::lower_bound(images.begin(), images.end(), name,
                             [](const BuiltInImage& image, std::string_view wanted) { return image.name < wanted; });
  return it != images.end() && it->name == name ? &*it : nullptr;
}

bool HasImage(const StaticFolder& folder, std::string_view name) {
  // The same path a request would take, so the check and the answer agree.
  std::optional<std::string> relative = ServableName(std::string(name));
  if (!relative) return false;
  std::string physical;
  off_t size = 0;
  // Opening the file, not just looking for its name, applies the same type, size and permission
  // limits as a request.
  if (int fd = OpenInFolder(folder, *relative, physical, size); fd >= 0) {
    ::close(fd);
    return true;
  }
  return FindBuiltInImage(*relative) != nullptr;
}

// Trailing slashes are dropped from the folder, but a lone "/" stays, as removing it would leave
// the empty text that means no folder.
Router::Handler StaticFilesHandler(StaticFolder folder) {
  while (folder.folder.size() > 1 && folder.folder.back() == '/') folder.folder.pop_back();
  return [folder = std::move(folder)](const HttpRequest& request, HttpResponse& response) {
    Serve(folder, request, response);
  };
}

void AddStaticFiles(Router& router, StaticFolder folder) {
  // Copied first, because the folder is moved from in the call below.
  std::string prefix = folder.url_prefix;
  // Small files in the page cache: read on the network thread.
  router.AddPrefix("GET", prefix, StaticFilesHandler(std::move(folder)), Router::Execution::kInline);
}

}  // namespace corvalo::server
