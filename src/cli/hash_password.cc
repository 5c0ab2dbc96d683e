#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

#include "admin/password_hash.h"
#include "cli/commands.h"

namespace corvalo::cli {
namespace {

// The terminal's settings while echo is off, put back by a signal as well:
// a Ctrl-C at the prompt must not leave the shell without echo.
struct termios saved_terminal;
volatile sig_atomic_t echo_off = 0;

void RestoreAndRaise(int signal) {
  if (echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// One line of standard input without its line end; nullopt at its end.
std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Turns echo off before the first prompt is shown and keeps it off until both
// lines are read: a line typed as soon as a prompt appears is neither shown
// nor thrown away by the change of settings. Prompts and line ends go to
// stderr, so stdout holds the hash alone.
class QuietTerminal {
 public:
  QuietTerminal() {
    struct termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    echo_off = 1;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~QuietTerminal() {
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_terminal);
    echo_off = 0;
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

  std::optional<std::string> Ask(const char* prompt) {
    std::cerr << prompt << std::flush;
    return ReadLine();
  }
};

// The password: asked twice on a terminal, else the first line of stdin.
// nullopt, with the reason on stderr, when there is none.
std::optional<std::string> ReadPassword() {
  if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
    std::optional<std::string> line = ReadLine();
    if (!line || line->empty()) std::cerr << "corvalo hash-password: no password on standard input\n";
    return line && !line->empty() ? line : std::nullopt;
  }
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, RestoreAndRaise);
  std::optional<std::string> first;
  std::optional<std::string> again;
  {
    QuietTerminal terminal;
    first = terminal.Ask("Password: ");
    if (first && !first->empty()) again = terminal.Ask("The same again: ");
  }
  if (!first || first->empty()) {
    std::cerr << "corvalo hash-password: no password given\n";
    return std::nullopt;
  }
  if (again != first) {
    std::cerr << "corvalo hash-password: the two passwords differ; nothing was hashed\n";
    return std::nullopt;
  }
  return first;
}

}  // namespace

int HashPassword(const Arguments& args) {
  if (!args.operands.empty() || !args.flags.empty()) throw UsageError{"hash-password takes no operand"};
  // Never an argument, which other users could read in the process list.
  const std::optional<std::string> password = ReadPassword();
  if (!password) return kFailed;
  try {
    std::cout << admin::HashPassword(*password) << '\n';
    return kDone;
  } catch (...) {
    return ReportFailure("hash-password");
  }
}

}  // namespace corvalo::cli
