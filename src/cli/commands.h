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

// corvalo serve [--config FILE] [--listen HOST:PORT] [--db CONNECT] [--access-log]: runs
// the web site until SIGINT or SIGTERM.
int Serve(const Arguments& args);

// corvalo rooms [--db CONNECT] list | add TITLE | rename ID TITLE | remove ID
int Rooms(const Arguments& args);

// corvalo users [--db CONNECT] list | add NAME [--first F] [--last L]
// [--email E] | remove ID
int Users(const Arguments& args);

// corvalo present [--db CONNECT] ROOM list | remove USER: who is in a room,
// and putting a user out of it.
int Present(const Arguments& args);

// corvalo messages [--db CONNECT] ROOM list [--last N] | ROOM remove ID: a
// room's events, private ones too, and deleting one.
int Messages(const Arguments& args);

// corvalo bans [--db CONNECT] list | add name|address VALUE [--for DURATION]
// [--reason TEXT] | remove ID: who is kept out, keeping out, letting back in.
int Bans(const Arguments& args);

// corvalo history [--db CONNECT] ROOM [--since DATETIME] [--format tsv|json]
// [--private]: the room's public messages and system events in order,
// private messages too with --private.
int History(const Arguments& args);

// corvalo migrate --from CONNECT --to CONNECT [--force]: carries the site of
// one database into another (store/site/site_copy.h) and prints the rows of each
// table it copied. A target that holds rows is refused without --force.
int Migrate(const Arguments& args);

// corvalo backup DEST [--db CONNECT] [--force]: a copy of a SQLite database
// taken while it serves, written 0600 (db/sqlite_backup.h).
int Backup(const Arguments& args);

// corvalo hash-password: prints the admin_password_hash of a password for
// the configuration file. On a terminal it asks twice with echo off (the
// prompts on stderr); otherwise it reads the first line of stdin.
int HashPassword(const Arguments& args);

// Prints a failure of any kind on stderr, one line, and returns kFailed.
int ReportFailure(const char* verb);

}  // namespace corvalo::cli

#endif  // CORVALO_CLI_COMMANDS_H_
