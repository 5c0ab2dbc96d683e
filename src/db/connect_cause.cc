/*
 * Explains a failed opening from two sides: the engine's message is matched against a table of
 * known pieces of text, and for SQLite the file system is asked about the folder and the file.
 * ConnectCause answers with a phrase from its table or a fixed fallback, so none of the engine's
 * wording passes through it. SqliteFolderProblem works without any message and does name the path
 * in its answer. The functions keep no state and may be called in either order.
 */
#include "db/connect_cause.h"

#include <unistd.h>

#include <filesystem>

#include "automation/ascii.h"

namespace corvalo::db {
namespace {

// Both sides are folded, so "Connection refused" and "connection refused" match the same entry.
bool Has(std::string_view text, std::string_view piece) {
  return automation::FoldCase(text).find(automation::FoldCase(piece)) != std::string::npos;
}

// `says` is searched for anywhere in the message and `cause` is the answer. Both view string
// literals, so the tables own nothing and stay valid for the whole process.
struct Known {
  std::string_view says;
  std::string_view cause;
};

// Looked for in this order: libpq reports the first host's refusal inside a
// longer message, so the more telling words come first.
constexpr Known kPostgresql[] = {
    {"password authentication failed", "authentication failed"},
    {"no password supplied", "authentication failed: no password was given"},
    {"authentication failed", "authentication failed"},
    {"no pg_hba.conf entry", "authentication failed: no pg_hba.conf entry lets this host in"},
    {"role \"", "no such role"},
    {"database \"", "no such database"},
    // Several servers named with target_session_attrs: one answered, but as
    // a standby (a failover not done yet, or no primary left).
    {"session is read-only", "no server takes writes: only a standby answers"},
    {"server is in hot standby mode", "no server takes writes: only a standby answers"},
    {"connection refused", "connection refused"},
    {"could not translate host name", "unknown host name"},
    {"name or service not known", "unknown host name"},
    {"timeout expired", "the server did not answer in time"},
    {"no route to host", "no route to the server"},
    {"network is unreachable", "no route to the server"},
    {"no such file or directory", "no server socket at that path"},
    {"the database system is starting up", "the server is starting up"},
    {"the database system is shutting down", "the server is shutting down"},
    {"the database system is in recovery mode", "the server is recovering"},
    {"too many clients", "the server has too many sessions"},
    {"remaining connection slots are reserved", "the server has too many sessions"},
    {"invalid connection option", "malformed connection string: unknown option"},
    {"missing \"=\" after", "malformed connection string"},
    {"unterminated quoted string", "malformed connection string"},
    {"invalid port number", "malformed connection string: bad port"},
    {"invalid integer value", "malformed connection string: bad number"},
    {"server closed the connection unexpectedly", "the server ended the session"},
};

// The longer readonly text contains the shorter one, but both give the same phrase, so their order
// does not matter.
constexpr Known kSqlite[] = {
    {"unable to open database file", "cannot open file"},
    {"file is not a database", "the file is not a SQLite database"},
    {"database disk image is malformed", "the database file is damaged"},
    {"database is locked", "the database file is locked"},
    {"attempt to write a readonly database", "the database file is read-only"},
    {"readonly database", "the database file is read-only"},
    {"disk i/o error", "disk I/O error"},
};

// The file named by "db=FILE" (or "dbname=FILE", or a bare FILE).
std::string SqliteFile(std::string_view rest) {
  // Without a '=' the whole string is the file's name, so blanks inside it stay part of the name.
  if (rest.find('=') == std::string_view::npos) return std::string(automation::TrimBlanks(rest, " "));
  size_t start = 0;
  while (start < rest.size()) {
    // The last word has no blank after it: find gives npos and min turns that into the string's
    // end. In "db=a.db timeout=5" the first word is [0, 7) and the next starts at 8.
    size_t end = std::min(rest.find(' ', start), rest.size());
    std::string_view word = rest.substr(start, end - start);
    if (word.starts_with("db=") || word.starts_with("dbname=")) {
      return std::string(automation::TrimBlanks(word.substr(word.find('=') + 1), "'\""));
    }
    start = end + 1;
  }
  // No file was named; SqliteFolderProblem takes the empty name as nothing to report.
  return {};
}

}  // namespace

std::string ConnectCause(Engine engine, std::string_view engine_message) {
  if (engine == Engine::kPostgresql) {
    for (const Known& known : kPostgresql) {
      if (!Has(engine_message, known.says)) continue;
      // "role ... does not exist", "database ... does not exist"
      if ((known.says == "role \"" || known.says == "database \"") && !Has(engine_message, "does not exist")) {
        // The quoted name alone proves nothing: "permission denied for database "x"" speaks of a
        // database that exists. The search goes on, and that message ends at the fallback below.
        continue;
      }
      return std::string(known.cause);
    }
    return "the server refused the session";
  }
  for (const Known& known : kSqlite) {
    if (Has(engine_message, known.says)) return std::string(known.cause);
  }
  return "cannot open the database";
}

std::string SqliteFolderProblem(std::string_view backend_string) {
  namespace fs = std::filesystem;
  const std::string file = SqliteFile(backend_string);
  // ":memory:" and "file:" names are not plain paths, so there is no folder to look at.
  if (file.empty() || file.front() == ':' || file.starts_with("file:")) return {};
  fs::path folder = fs::path(file).parent_path();
  // A bare "a.db" has an empty parent path and lies in the working directory.
  if (folder.empty()) folder = ".";
  std::error_code error;
  const fs::file_status status = fs::status(folder, error);
  if (!fs::exists(status)) return "the folder " + folder.string() + " does not exist";
  if (!fs::is_directory(status)) return folder.string() + " is not a folder";
  // Creating a file needs write and search permission on the folder. A file that is already there
  // may still open without the first, so the folder is blamed only when the file is missing.
  if (::access(folder.c_str(), W_OK | X_OK) != 0 && !fs::exists(file, error)) {
    return "the folder " + folder.string() + " may not be written by this user";
  }
  // Existence is tested first: a missing file in a writable folder is no read problem.
  if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), R_OK) != 0) {
    return "the file " + file + " may not be read by this user";
  }
  return {};
}

}  // namespace corvalo::db
