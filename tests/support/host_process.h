// A `corvalo serve` of the build with a configuration and an environment of
// the test's own (ServerProcess adds a test secret; this adds nothing), run
// in a folder of its own, which is its working directory, so that a file the
// server makes there (corvalo.secret) is the test's to look at. Its stderr
// goes to a file that log() reads. Stopped (SIGTERM) when the object goes
// (tests/support/serve_process.h).
#ifndef CORVALO_TESTS_SUPPORT_HOST_PROCESS_H_
#define CORVALO_TESTS_SUPPORT_HOST_PROCESS_H_

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/serve_process.h"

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
    ServeOptions options;
    options.args = {"--config", config_path, "--db", connect_string};
    options.folder = directory_.string();
    options.log_path = (directory_ / "serve.log").string();
    options.environment = environment;
    process_ = std::make_unique<ServeProcess>(options);
  }
  ~HostProcess() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  uint16_t port() const { return process_->port(); }
  // The server's working directory.
  const std::filesystem::path& directory() const { return directory_; }

  // What the server wrote to stderr so far.
  std::string log() const { return process_->log(); }

 private:
  std::filesystem::path directory_;
  std::unique_ptr<ServeProcess> process_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_HOST_PROCESS_H_
