// A `corvalo serve` of the build, started for one test on a free port and
// stopped (SIGTERM) when the object goes.
#ifndef CORVALO_TESTS_SUPPORT_SERVER_PROCESS_H_
#define CORVALO_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace corvalo::testing {

class ServerProcess {
 public:
  // `config` is appended to a [server] section that sets a test secret and
  // the images folder of the source tree; it may add sections of its own.
  // With `keep_log`, the server's stderr goes to a file that log() reads
  // instead of the test's own stderr. `launcher` runs the server (its full
  // path first, then its words: taskset, prlimit), which execs it in turn.
  ServerProcess(const std::string& connect_string, const std::string& config = "", bool keep_log = false,
                const std::vector<std::string>& launcher = {}) {
    static int counter = 0;
    directory_ = std::filesystem::temp_directory_path() /
                 ("corvalo-serve-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(directory_);
    const std::string config_path = (directory_ / "corvalo.ini").string();
    std::ofstream(config_path) << "[server]\nsecret = test-secret-0123456789abcdef\nimages_dir = " << CORVALO_SOURCE_DIR
                               << "/site/images\n"
                               << config;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (keep_log) {
      log_path_ = (directory_ / "serve.log").string();
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::string db = connect_string;
    std::vector<const char*> argv;
    for (const std::string& word : launcher) argv.push_back(word.c_str());
    for (const char* word :
         {CORVALO_BINARY, "serve", "--config", config_path.c_str(), "--listen", "127.0.0.1:0", "--db", db.c_str()}) {
      argv.push_back(word);
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
      throw std::runtime_error("cannot start corvalo serve");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = ::fdopen(out[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, output_) == nullptr) throw std::runtime_error("serve did not start");
    // "corvalo: serving http://127.0.0.1:PORT/"
    std::string text(line);
    port_ = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
  }
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (output_ != nullptr) std::fclose(output_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return port_; }

  // What the server wrote to stderr so far; "" without `keep_log`.
  std::string log() const {
    if (log_path_.empty()) return {};
    std::ifstream in(log_path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path directory_;
  std::string log_path_;
  pid_t pid_ = 0;
  FILE* output_ = nullptr;
  uint16_t port_ = 0;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_SERVER_PROCESS_H_
