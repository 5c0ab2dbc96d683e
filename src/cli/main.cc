// corvalo: the chat's one executable.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"

namespace {

// Printed on stdout when help is asked for and on stderr after a usage error. The synopses appear
// again in kVerbHelp, so a changed option has to be edited in both places.
constexpr const char* kUsageText =
    "usage: corvalo serve [--config FILE] [--listen HOST:PORT] [--db CONNECT] [--access-log] [--check-config]\n"
    "       corvalo init-db [--db CONNECT]\n"
    "       corvalo rooms   [--db CONNECT] list | add TITLE | rename ID TITLE | remove ID\n"
    "       corvalo users   [--db CONNECT] list | add NAME [--first F] [--last L] [--email E] | remove ID\n"
    "       corvalo present [--db CONNECT] ROOM list | remove USER\n"
    "       corvalo messages [--db CONNECT] ROOM list [--last N] | remove ID\n"
    "       corvalo bans    [--db CONNECT] list | add name|address VALUE [--for DURATION] [--reason TEXT]\n"
    "                       | remove ID   (DURATION: 30m, 2h, 7d; for good without it)\n"
    "       corvalo history [--db CONNECT] ROOM [--since DATETIME] [--format tsv|json] [--private]\n"
    "       corvalo migrate --from CONNECT --to CONNECT [--force]\n"
    "       corvalo backup  DEST [--db CONNECT] [--force]\n"
    "       corvalo hash-password   (asks for a password, prints its hash)\n"
    "       corvalo --help | --version | VERB --help\n"
    "\n"
    "CONNECT is a connection string: sqlite3://db=corvalo.db (the default) or\n"
    "postgresql://host=127.0.0.1 port=5432 dbname=corvalo user=corvalo\n";

// Both views point at string literals, which live as long as the program; that lets the table
// below be constexpr and own nothing.
struct VerbHelp {
  std::string_view verb;
  std::string_view text;
};

// `corvalo VERB --help`: what the verb does and each of its options.
constexpr VerbHelp kVerbHelp[] = {
    {"serve",
     "usage: corvalo serve [--config FILE] [--listen HOST:PORT] [--db CONNECT] [--access-log] [--check-config]\n"
     "Serves the chat until SIGINT or SIGTERM; a new database gets its tables and a first room.\n"
     "  --config FILE     the configuration (INI); its relative paths are from its folder\n"
     "  --listen HOST:PORT  the address to listen on (default 127.0.0.1:8080; port 0: any free port)\n"
     "  --db CONNECT      the database, over the configuration's (default sqlite3://db=corvalo.db)\n"
     "  --access-log      one log line per request on stderr\n"
     "  --check-config    read the configuration, apply it and open the database, then exit:\n"
     "                    0 when it can be served, 1 with the reason\n"},
    {"init-db",
     "usage: corvalo init-db [--db CONNECT]\n"
     "Creates the tables that are missing; existing tables and rows are kept.\n"
     "  --db CONNECT      the database (default sqlite3://db=corvalo.db)\n"},
    {"rooms",
     "usage: corvalo rooms [--db CONNECT] list | add TITLE | rename ID TITLE | remove ID\n"
     "Lists the rooms (ID and TITLE, tab-separated), adds, renames or removes one.\n"
     "  --db CONNECT      the database (default sqlite3://db=corvalo.db)\n"},
    {"users",
     "usage: corvalo users [--db CONNECT] list | add NAME [--first F] [--last L] [--email E] | remove ID\n"
     "Lists the registered users, adds or removes one.\n"
     "  --db CONNECT      the database (default sqlite3://db=corvalo.db)\n"
     "  --first F, --last L, --email E  the new user's first name, last name and e-mail\n"},
    {"present",
     "usage: corvalo present [--db CONNECT] ROOM list | remove USER\n"
     "Lists who is present in room ROOM, or puts USER out of it.\n"
     "  --db CONNECT      the database (default sqlite3://db=corvalo.db)\n"},
    {"migrate",
     "usage: corvalo migrate --from CONNECT --to CONNECT [--force]\n"
     "Copies the site of one database into another, SQLite or PostgreSQL either way: rooms, users,\n"
     "presence, events with their numbers and dates, sessions, bans and the signing secret; the\n"
     "target's tables are laid out first and the source is not changed. Stop the hosts of both first.\n"
     "Prints the rows copied per table.\n"
     "  --from CONNECT    the database to copy\n"
     "  --to CONNECT      the database to fill; refused when it holds rows already\n"
     "  --force           empty the target's tables first and copy\n"},
    {"backup",
     "usage: corvalo backup DEST [--db CONNECT] [--force]\n"
     "Copies a SQLite database to the file DEST (mode 0600) through SQLite's online backup, while\n"
     "the chat serves; the copy is written beside DEST and renamed into place when whole.\n"
     "  --db CONNECT      the database (default sqlite3://db=corvalo.db)\n"
     "  --force           replace DEST when it exists\n"},
    {"messages",
     "usage: corvalo messages [--db CONNECT] ROOM list [--last N] | ROOM remove ID\n"
     "Lists the events of room ROOM, private messages too (ID, DATE, EVENT, FROM, TO, TEXT,\n"
     "tab-separated), or deletes the event ID from it.\n"
     "  --db CONNECT      the database (default sqlite3://db=corvalo.db)\n"
     "  --last N          only the N newest events\n"},
    {"bans",
     "usage: corvalo bans [--db CONNECT] list | add name|address VALUE [--for DURATION] [--reason TEXT] | remove ID\n"
     "Lists who is kept out, keeps a name or an address out, or lets ban ID back in.\n"
     "  --db CONNECT      the database (default sqlite3://db=corvalo.db)\n"
     "  --for DURATION    how long: a number and s, m, h or d (30m, 2h, 7d); for good without it\n"
     "  --reason TEXT     why, kept with the ban\n"},
    {"history",
     "usage: corvalo history [--db CONNECT] ROOM [--since DATETIME] [--format tsv|json] [--private]\n"
     "Prints the public messages and system events of room ROOM, oldest first.\n"
     "  --db CONNECT      the database (default sqlite3://db=corvalo.db)\n"
     "  --since DATETIME  from that time on: YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS\n"
     "  --format tsv|json tab-separated rows after a header (the default), or a JSON array\n"
     "  --private         private messages too, with their recipient\n"},
    {"hash-password",
     "usage: corvalo hash-password\n"
     "Prints the hash of a password for [server] admin_password_hash. On a terminal it asks\n"
     "for the password twice without showing it; otherwise it reads one line on stdin.\n"},
};

// Hands back the exit code so that a caller can write `return Usage(...)` and end main with
// message and code in one step. Everything goes to stderr, which keeps stdout clean for scripts
// that read a verb's rows.
int Usage(const std::string& message) {
  std::cerr << "corvalo: " << message << '\n' << kUsageText;
  return corvalo::cli::kUsage;
}

}  // namespace

// Handles the forms that need no parsing first (no words, global help, version, help on a verb),
// then picks the verb by its exact name. The return value is the process's exit code.
int main(int argc, char** argv) {
  using namespace corvalo::cli;
  // Skips the program's own name, so words[0] is the verb and its operands and flags start at
  // words[1].
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) return Usage("no verb given");
  if (words[0] == "--help" || words[0] == "-h") {
    std::cout << kUsageText;
    return kDone;
  }
  if (words[0] == "--version") {
    std::cout << "corvalo " << CORVALO_VERSION << '\n';
    return kDone;
  }
  // Looks for help anywhere after the verb, and before any parsing: `corvalo bans add --help`
  // prints the text for bans and neither complains of missing operands nor opens a database. A
  // value spelled -h counts as a request for help too. The size check keeps a lone verb out of the
  // search.
  if (words.size() > 1 && std::find_if(words.begin() + 1, words.end(), [](const std::string& word) {
                            return word == "--help" || word == "-h";
                          }) != words.end()) {
    // This table is searched apart from the dispatch below. A new verb needs an entry in both, or
    // its --help is answered with "unknown verb" although the verb itself runs.
    for (const VerbHelp& help : kVerbHelp) {
      if (help.verb == words[0]) {
        std::cout << help.text;
        return kDone;
      }
    }
    return Usage("unknown verb " + words[0]);
  }
  // Covers the parsing as well as the verb, so a UsageError from either ends in the same message,
  // usage text and exit code. Verbs such as History and Migrate turn their other failures into an
  // exit code themselves.
  try {
    if (words[0] == "serve") {
      // The first list names the flags that are followed by a value, the second the switches that
      // stand alone. The verb is still in the words passed, but not among the operands that come
      // out: for `history 3`, op[0] is "3".
      return Serve(ParseArguments(words, {"--config", "--listen", "--db"}, {"--access-log", "--check-config"}));
    }
    // With no second list the verb declares no switches. A flag that a verb reads through args has
    // to be named in its lists here, so the two are changed together.
    if (words[0] == "init-db") return InitDb(ParseArguments(words, {"--db"}));
    if (words[0] == "rooms") return Rooms(ParseArguments(words, {"--db"}));
    if (words[0] == "users") return Users(ParseArguments(words, {"--db", "--first", "--last", "--email"}));
    if (words[0] == "present") return Present(ParseArguments(words, {"--db"}));
    if (words[0] == "messages") return Messages(ParseArguments(words, {"--db", "--last"}));
    if (words[0] == "bans") return Bans(ParseArguments(words, {"--db", "--for", "--reason"}));
    if (words[0] == "history") {
      return History(ParseArguments(words, {"--db", "--since", "--format"}, {"--private"}));
    }
    // A switch is kept under the value "true"; Migrate compares --force with that very text.
    if (words[0] == "migrate") return Migrate(ParseArguments(words, {"--from", "--to"}, {"--force"}));
    if (words[0] == "backup") return Backup(ParseArguments(words, {"--db"}, {"--force"}));
    // The empty list declares no flags at all, so nothing but the verb is expected; the password
    // is asked for or read from stdin, as the help text says, and stays out of the command line.
    if (words[0] == "hash-password") return HashPassword(ParseArguments(words, {}));
    // Reached only when no name matched, since every branch above returns.
    return Usage("unknown verb " + words[0]);
  } catch (const UsageError& e) {
    return Usage(e.message);
  }
}
