// The verbs of `corvalo`, one function each. Each returns its exit status and
// reports failures on stderr (a numbered error as its number and description).
#ifndef CORVALO_CLI_COMMANDS_H_
#define CORVALO_CLI_COMMANDS_H_

#include "cli/arguments.h"

namespace corvalo::cli {

// The database a verb works on when --db is not given.
inline constexpr const char* kDefaultDatabase = "sqlite3://db=corvalo.db";

// corvalo init-db [--db CONNECT]: lays out the chat's tables.
int InitDb(const Arguments& args);

// corvalo serve [--config FILE] [--listen HOST:PORT] [--db CONNECT]: runs
// the web site until SIGINT or SIGTERM.
int Serve(const Arguments& args);

// Prints a failure of any kind on stderr, one line, and returns kFailed.
int ReportFailure(const char* verb);

}  // namespace corvalo::cli

#endif  // CORVALO_CLI_COMMANDS_H_
