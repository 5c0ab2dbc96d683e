// The server's signing secret: the key behind session cookies and tokens.
//
// It comes from the configuration when the operator wrote one there. Else,
// on SQLite (one machine), from a file that the first start creates with 32
// random bytes; on PostgreSQL, where several hosts share the database and a
// host without the file would sign with a key of its own, from that file
// when it is there, else from the site's secret in the database
// (store/site/site_secret.h), which the first host makes. The file is
// created with mode 0600 from the start (never wider, not even for a
// moment) and a file that others may read or write is refused, since whoever
// reads it can forge any session. The secret is never logged or shown.
#ifndef CORVALO_SERVER_CONFIG_SECRET_FILE_H_
#define CORVALO_SERVER_CONFIG_SECRET_FILE_H_

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvalo::server {

// Raised when no usable secret can be had; what() is a message for the operator.
class SecretError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Shorter secrets are refused: they could be guessed.
inline constexpr size_t kMinSecretSize = 16;

// The secret in the file at `path`, creating the file when it does not exist.
// Fails with SecretError when the file is not a regular file, grants any
// access to group or others, is shorter than kMinSecretSize or larger than
// 4 KiB, or cannot be read or created.
std::string LoadOrCreateSecretFile(const std::string& path);

// `configured` (the `secret` setting) when present, else the file's secret.
// A configured secret shorter than kMinSecretSize fails with SecretError.
std::string LoadSecret(const std::optional<std::string>& configured, const std::string& path);

// The secret of a host on the database `connect_string`, as said above:
// `configured`, else the file at `path` (on SQLite created when missing),
// else on PostgreSQL the database's. Says in the log where the secret came
// from, never what it is. SecretError as above; a database failure passes
// through (a DbError).
std::string LoadSiteSecret(const std::optional<std::string>& configured, const std::string& path,
                           std::string_view connect_string);

}  // namespace corvalo::server

#endif  // CORVALO_SERVER_CONFIG_SECRET_FILE_H_
