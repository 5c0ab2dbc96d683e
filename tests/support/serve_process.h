// ServeProcess: one `corvalo serve` of the build, started for a test on a free
// loopback port, the one launcher the tests' hosts are made with
// (server_process.h, host_process.h, serve_elsewhere.h and the graceful stop
// test say what each adds). The constructor returns once the server named its
// port; the destructor stops it (SIGTERM) and waits, unless it already ended.
#ifndef CORVALO_TESTS_SUPPORT_SERVE_PROCESS_H_
#define CORVALO_TESTS_SUPPORT_SERVE_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvalo::testing {

struct ServeOptions {
  // After `serve --listen 127.0.0.1:0`: --config, --db and the like.
  std::vector<std::string> args;
  // The server's working directory; "" keeps the test's.
  std::string folder;
  // The server's stderr goes to this file; "" keeps the test's stderr.
  std::string log_path;
  // "NAME=value" entries that replace or add to the test's own environment.
  std::vector<std::string> environment;
  // Runs the server (its full path first, then its words: taskset, prlimit),
  // which execs it in turn.
  std::vector<std::string> launcher;
  std::string binary = CORVALO_BINARY;
};

class ServeProcess {
 public:
  // Throws std::runtime_error, with the log when there is one, when the
  // server cannot start or ends before it names its port.
  explicit ServeProcess(const ServeOptions& options) : log_path_(options.log_path) {
    std::vector<std::string> words = options.launcher;
    words.insert(words.end(), {options.binary, "serve", "--listen", "127.0.0.1:0"});
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> env = options.environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const std::string name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const std::string& own : options.environment) replaced = replaced || own.substr(0, own.find('=')) == name;
      if (!replaced) env.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!log_path_.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      pid_ = 0;
      throw std::runtime_error("cannot start " + words.front());
    }
    output_ = ::fdopen(out[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, output_) == nullptr) {
      Stop(SIGKILL);
      std::fclose(output_);
      throw std::runtime_error("serve did not start" + (log_path_.empty() ? std::string() : ": " + log()));
    }
    const std::string text(line);  // "corvalo: serving http://127.0.0.1:PORT/"
    port_ = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
  }
  ~ServeProcess() {
    Stop(SIGTERM);
    if (output_ != nullptr) std::fclose(output_);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  uint16_t port() const { return port_; }

  // Sends `signal` to the server, if it still runs.
  void Signal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Sends `signal` and waits for the end.
  void Stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  // The exit status once the process ended within `limit`; -1 if it did not
  // exit (killed by a signal, or still running).
  int WaitExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the server wrote to stderr so far; "" without a log_path.
  std::string log() const {
    if (log_path_.empty()) return {};
    std::ifstream in(log_path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string log_path_;
  pid_t pid_ = 0;
  FILE* output_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_SERVE_PROCESS_H_
