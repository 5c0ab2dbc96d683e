// A `corvalo serve` of the build started in a folder of the test's choosing,
// with only the arguments the test gives, as an operator starts it from
// anywhere; stopped (SIGTERM) when the object goes.
#ifndef CORVALO_TESTS_SUPPORT_SERVE_ELSEWHERE_H_
#define CORVALO_TESTS_SUPPORT_SERVE_ELSEWHERE_H_

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvalo::testing {

class ServeElsewhere {
 public:
  // Runs `corvalo serve --listen 127.0.0.1:0 ARGS...` in `folder` and waits
  // for the line that names its port; throws when it exits first.
  ServeElsewhere(const std::string& folder, const std::vector<std::string>& args,
                 const std::string& binary = CORVALO_BINARY) {
    std::vector<std::string> words = {binary, "serve", "--listen", "127.0.0.1:0"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + binary);
    }
    output_ = ::fdopen(out[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, output_) == nullptr) throw std::runtime_error("serve did not start");
    const std::string text(line);  // "corvalo: serving http://127.0.0.1:PORT/"
    port_ = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
  }
  ~ServeElsewhere() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (output_ != nullptr) std::fclose(output_);
  }
  ServeElsewhere(const ServeElsewhere&) = delete;
  ServeElsewhere& operator=(const ServeElsewhere&) = delete;

  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = 0;
  FILE* output_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_SERVE_ELSEWHERE_H_
