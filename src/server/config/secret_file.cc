/*
 * Finds the secret the server signs with. LoadSiteSecret prefers a configured one; without it,
 * SQLite sites use the secret file, and sites on other engines use that file if it exists and else
 * a secret kept in their database. LoadOrCreateSecretFile opens the file, has CreateSecret make it
 * when it is missing and opens it again, so even a new secret goes through the checks of
 * ReadSecret. Trouble with the file ends in a SecretError that names it.
 */
#include "server/config/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "db/connection.h"
#include "host/random_id.h"
#include "server/http/log.h"
#include "store/site/site_secret.h"

namespace corvalo::server {
namespace {

constexpr size_t kNewSecretSize = 32;
constexpr size_t kMaxSecretSize = 4096;

[[noreturn]] void Fail(const std::string& path, const std::string& what) {
  throw SecretError("secret file " + path + ": " + what);
}

std::string ErrnoText() { return std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Checks and reads through the open descriptor, so the file judged is the one read. The bytes are
// returned as they are, a final line end included.
std::string ReadSecret(const std::string& path, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) Fail(path, ErrnoText());
  if (!S_ISREG(info.st_mode)) Fail(path, "not a regular file");
  // 0640 & 077 leaves 040 and is refused; 0600 and 0400 leave 0 and pass.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    Fail(path, std::string("has mode ") + mode + "; only its owner may have access to it (chmod 600 " + path + ")");
  }
  if (info.st_size < 0 || static_cast<size_t>(info.st_size) > kMaxSecretSize) {
    Fail(path, "larger than 4096 bytes");
  }
  std::string secret(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  // read may return less than asked or be interrupted; if the file shrank meanwhile, n is 0 and
  // the resize below drops the unfilled rest.
  while (got < secret.size()) {
    ssize_t n = ::read(fd, secret.data() + got, secret.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, ErrnoText());
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  secret.resize(got);
  if (secret.size() < kMinSecretSize) {
    Fail(path, "holds fewer than 16 bytes; remove it to have a new one made");
  }
  return secret;
}

// Writes a new secret under a temporary name and links it into place, so that
// a crash never leaves a half-written secret and two servers starting at once
// end up with the same one.
void CreateSecret(const std::string& path) {
  std::string bytes;
  try {
    bytes = host::RandomBytes(kNewSecretSize);
  } catch (const std::runtime_error& e) {
    Fail(path, e.what());
  }
  std::string temporary = path + ".new." + std::to_string(::getpid());
  ::unlink(temporary.c_str());  // a leftover of a crashed start with the same pid
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) Fail(path, "cannot create " + temporary + ": " + ErrnoText());
  bool ok;
  {
    Fd file(fd);
    size_t put = 0;
    while (put < bytes.size()) {
      ssize_t n = ::write(file.get(), bytes.data() + put, bytes.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      put += static_cast<size_t>(n);
    }
    // Flushed to disk before link gives the file its real name.
    ok = put == bytes.size() && ::fsync(file.get()) == 0;
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  std::string error = ok ? std::string() : ErrnoText();
  // link fails with EEXIST where rename would replace the file: another server was first, its
  // secret stays, and the caller reads that one.
  if (ok && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    ok = false;
    error = ErrnoText();
  }
  ::unlink(temporary.c_str());
  if (!ok) Fail(path, "cannot write it: " + error);
}

}  // namespace

std::string LoadOrCreateSecretFile(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      Fd file(fd);
      return ReadSecret(path, file.get());
    }
    // Only a missing file leads to a new secret; one that exists but cannot be opened, a symbolic
    // link included, is an error.
    if (errno != ENOENT) Fail(path, ErrnoText());
    CreateSecret(path);
  }
  Fail(path, "vanished right after it was created");
}

// A configured secret wins, and the file is then neither read nor made.
std::string LoadSecret(const std::optional<std::string>& configured, const std::string& path) {
  if (configured) {
    if (configured->size() < kMinSecretSize) {
      throw SecretError("the configured secret is shorter than 16 characters");
    }
    return *configured;
  }
  return LoadOrCreateSecretFile(path);
}

std::string LoadSiteSecret(const std::optional<std::string>& configured, const std::string& path,
                           std::string_view connect_string) {
  if (configured) return LoadSecret(configured, path);
  db::Connection connection;
  connection.Open(connect_string);
  struct stat info {};
  // lstat counts a dangling link as a file, and errors other than ENOENT count too, so
  // LoadOrCreateSecretFile gets to report them and the database secret does not quietly take over.
  const bool have_file = ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
  if (connection.engine() == db::Engine::kSqlite) return LoadOrCreateSecretFile(path);
  if (have_file) {
    // Hosts of one database must all have this file, or all go without.
    LogLine("the signing secret is the one in " + path + ", not the site's in the database");
    return LoadOrCreateSecretFile(path);
  }
  std::string secret = store::ReadOrCreateSiteSecret(connection, host::RandomId(kNewSecretSize));
  connection.Close();
  if (secret.size() < kMinSecretSize) throw SecretError("the site's secret in the database is too short");
  LogLine("the signing secret is the site's, kept in the database: no secret is configured and " + path +
          " does not exist");
  return secret;
}

}  // namespace corvalo::server
