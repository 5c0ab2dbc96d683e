// A `corvalo serve` of the build with a configuration and an environment of
// the test's own (ServerProcess adds a test secret; this adds nothing), run
// in a folder of its own, which is its working directory, so that a file the
// server makes there (corvalo.secret) is the test's to look at. Its stderr
// goes to a file that log() reads. Stopped (SIGTERM) when the object goes.
#ifndef CORVALO_TESTS_SUPPORT_HOST_PROCESS_H_
#define CORVALO_TESTS_SUPPORT_HOST_PROCESS_H_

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

class HostProcess {
 public:
  // `config` is the whole configuration file; `environment` holds "NAME=value"
  // entries that replace or add to the test's own environment.
  HostProcess(const std::string& connect_string, const std::string& config,
              const std::vector<std::string>& environment = {}) {
    static int counter = 0;
    directory_ = std::filesystem::temp_directory_path() /
                 ("corvalo-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(directory_);
    const std::string config_path = (directory_ / "corvalo.ini").string();
    std::ofstream(config_path) << config;
    log_path_ = (directory_ / "serve.log").string();

    std::vector<std::string> env = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const std::string name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const std::string& own : environment) replaced = replaced || own.substr(0, own.find('=')) == name;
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
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, directory_.c_str());
    std::string db = connect_string;
    const char* argv[] = {CORVALO_BINARY, "serve",    "--config", config_path.c_str(), "--listen", "127.0.0.1:0",
                          "--db",         db.c_str(), nullptr};
    const int spawned = posix_spawn(&pid_, CORVALO_BINARY, &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start corvalo serve");
    }
    output_ = ::fdopen(out[0], "r");
    char line[256] = {};
    if (std::fgets(line, sizeof line, output_) == nullptr) {
      throw std::runtime_error("serve did not start: " + log());
    }
    // "corvalo: serving http://127.0.0.1:PORT/"
    std::string text(line);
    port_ = static_cast<uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
  }
  ~HostProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (output_ != nullptr) std::fclose(output_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  uint16_t port() const { return port_; }
  // The server's working directory.
  const std::filesystem::path& directory() const { return directory_; }

  // What the server wrote to stderr so far.
  std::string log() const {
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

#endif  // CORVALO_TESTS_SUPPORT_HOST_PROCESS_H_
