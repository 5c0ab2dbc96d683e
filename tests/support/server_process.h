// A `corvalo serve` of the build, started for one test on a free port with a
// test secret, in a folder of its own, and stopped (SIGTERM) when the object
// goes (tests/support/serve_process.h).
#ifndef CORVALO_TESTS_SUPPORT_SERVER_PROCESS_H_
#define CORVALO_TESTS_SUPPORT_SERVER_PROCESS_H_

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/serve_process.h"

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
    ServeOptions options;
    options.args = {"--config", config_path, "--db", connect_string};
    if (keep_log) options.log_path = (directory_ / "serve.log").string();
    options.launcher = launcher;
    process_ = std::make_unique<ServeProcess>(options);
  }
  ~ServerProcess() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  uint16_t port() const { return process_->port(); }

  // What the server wrote to stderr so far; "" without `keep_log`.
  std::string log() const { return process_->log(); }

 private:
  std::filesystem::path directory_;
  std::unique_ptr<ServeProcess> process_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_SERVER_PROCESS_H_
