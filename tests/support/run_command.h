// Runs the `corvalo` executable of the build, as an operator would.
#ifndef CORVALO_TESTS_SUPPORT_RUN_COMMAND_H_
#define CORVALO_TESTS_SUPPORT_RUN_COMMAND_H_

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>

namespace corvalo::testing {

struct CommandResult {
  int status;          // the exit status, -1 when it did not exit
  std::string output;  // stdout and stderr together
};

// `arguments` go through the shell: quote what holds blanks.
inline CommandResult RunCorvalo(const std::string& arguments, const std::string& input = {}) {
  std::string command = std::string(CORVALO_BINARY) + " " + arguments + " 2>&1";
  if (!input.empty()) command = "printf '%s' '" + input + "' | " + command;
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 512> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Single quotes for the shell.
inline std::string ShellQuoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_RUN_COMMAND_H_
