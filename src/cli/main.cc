// corvalo: the chat's one executable.
#include <iostream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"

namespace {

constexpr const char* kUsageText =
    "usage: corvalo serve [--config FILE] [--listen HOST:PORT] [--db CONNECT] [--access-log]\n"
    "       corvalo init-db [--db CONNECT]\n"
    "       corvalo rooms   [--db CONNECT] list | add TITLE | rename ID TITLE | remove ID\n"
    "       corvalo users   [--db CONNECT] list | add NAME [--first F] [--last L] [--email E] | remove ID\n"
    "       corvalo present [--db CONNECT] ROOM list | remove USER\n"
    "       corvalo messages [--db CONNECT] ROOM list [--last N] | remove ID\n"
    "       corvalo bans    [--db CONNECT] list | add name|address VALUE [--for DURATION] [--reason TEXT]\n"
    "                       | remove ID   (DURATION: 30m, 2h, 7d; for good without it)\n"
    "       corvalo history [--db CONNECT] ROOM [--since DATETIME] [--format tsv|json] [--private]\n"
    "       corvalo hash-password   (reads a password on stdin, prints its hash)\n"
    "       corvalo --help | --version\n"
    "\n"
    "CONNECT is a connection string: sqlite3://db=corvalo.db (the default) or\n"
    "postgresql://host=127.0.0.1 port=5432 dbname=corvalo user=corvalo\n";

int Usage(const std::string& message) {
  std::cerr << "corvalo: " << message << '\n' << kUsageText;
  return corvalo::cli::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvalo::cli;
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
  try {
    if (words[0] == "serve") {
      return Serve(ParseArguments(words, {"--config", "--listen", "--db"}, {"--access-log"}));
    }
    if (words[0] == "init-db") return InitDb(ParseArguments(words, {"--db"}));
    if (words[0] == "rooms") return Rooms(ParseArguments(words, {"--db"}));
    if (words[0] == "users") return Users(ParseArguments(words, {"--db", "--first", "--last", "--email"}));
    if (words[0] == "present") return Present(ParseArguments(words, {"--db"}));
    if (words[0] == "messages") return Messages(ParseArguments(words, {"--db", "--last"}));
    if (words[0] == "bans") return Bans(ParseArguments(words, {"--db", "--for", "--reason"}));
    if (words[0] == "history") {
      return History(ParseArguments(words, {"--db", "--since", "--format"}, {"--private"}));
    }
    if (words[0] == "hash-password") return HashPassword(ParseArguments(words, {}));
    return Usage("unknown verb " + words[0]);
  } catch (const UsageError& e) {
    return Usage(e.message);
  }
}
