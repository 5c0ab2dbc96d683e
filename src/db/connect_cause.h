// Why a database could not be opened, in a few words an operator acts on.
//
// The engines say it in their own words (libpq's "FATAL:  password
// authentication failed for user ...", SQLite's "unable to open database
// file"); ConnectCause turns such a message into one short phrase
// ("authentication failed", "connection refused", "no such database",
// "cannot open file") that holds no part of the connection string, so it
// may go wherever the numbered error 1100 goes. The engine's own message,
// with the string's values taken out, stays in the error's text for the log.
#ifndef CORVALO_DB_CONNECT_CAUSE_H_
#define CORVALO_DB_CONNECT_CAUSE_H_

#include <string>
#include <string_view>

#include "db/connection.h"

namespace corvalo::db {

// The phrase for an engine's message on failing to open a session; "the
// server refused the session" (PostgreSQL) or "cannot open the database"
// (SQLite) when the message is none of the known ones.
std::string ConnectCause(Engine engine, std::string_view engine_message);

// For a SQLite file that cannot be opened: what is wrong with its folder
// ("the folder /var/lib/corvalo does not exist", "... may not be written by
// this user"), or "" when the folder looks usable. `backend_string` is the
// connection string without its scheme ("db=FILE ..." or a bare FILE).
std::string SqliteFolderProblem(std::string_view backend_string);

}  // namespace corvalo::db

#endif  // CORVALO_DB_CONNECT_CAUSE_H_
