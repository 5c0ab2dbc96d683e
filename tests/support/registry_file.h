// A machine-wide setting file for one test: written to a temporary path and
// pointed to by CORVALO_REGISTRY while the object lives.
#ifndef CORVALO_TESTS_SUPPORT_REGISTRY_FILE_H_
#define CORVALO_TESTS_SUPPORT_REGISTRY_FILE_H_

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace corvalo::testing {

class RegistryFile {
 public:
  // With no contents the file does not exist.
  explicit RegistryFile(const std::string* contents = nullptr)
      : path_(std::filesystem::temp_directory_path() /
              ("corvalo-registry-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".reg")) {
    if (contents != nullptr) std::ofstream(path_, std::ios::binary) << *contents;
    ::setenv("CORVALO_REGISTRY", path_.c_str(), 1);
  }
  explicit RegistryFile(const std::string& contents) : RegistryFile(&contents) {}
  ~RegistryFile() {
    std::filesystem::remove(path_);
    ::unsetenv("CORVALO_REGISTRY");
  }

  // A file that sets the chat's Language value.
  static std::string WithLanguage(const std::string& value) {
    return "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenholt\\Corvalo]\r\n\"Language\"=\"" +
           value + "\"\r\n";
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_REGISTRY_FILE_H_
