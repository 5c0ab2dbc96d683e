// Guards the signing secret's file: created 0600 with 32 random bytes, reused, refused when others may read it.
#include "server/config/secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvalo::server {
namespace {

// Each test gets a temporary folder of its own, so the secret's file starts out missing. A test
// lets the loader create it or plants one with WriteFile.
struct SecretFileTest : ::testing::Test {
  SecretFileTest() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to the literal.
    char pattern[] = "/tmp/corvalo-secret-XXXXXX";
    dir = ::mkdtemp(pattern);
    path = dir + "/corvalo.secret";
  }
  ~SecretFileTest() override { std::filesystem::remove_all(dir); }

  void WriteFile(const std::string& content, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    // The umask narrows open's mode, and an existing file keeps its old one, so only chmod gives
    // exactly the mode asked for.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  std::string dir;
  std::string path;
};

TEST_F(SecretFileTest, CreatedOwnerOnlyThenReused) {
  mode_t old_mask = ::umask(0);  // a careless umask must not widen the file
  std::string first = LoadOrCreateSecretFile(path);
  ::umask(old_mask);
  EXPECT_EQ(first.size(), 32u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
  // clear too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(LoadOrCreateSecretFile(path), first);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
      << "no temporary file left behind";

  std::string other_dir_path = dir + "/second.secret";
  EXPECT_NE(LoadOrCreateSecretFile(other_dir_path), first) << "random, not fixed";
}

TEST_F(SecretFileTest, RefusesFilesOthersMayReach) {
  // 0602 and 0620 let others write but not read, and are refused all the same.
  for (mode_t mode : {0644, 0640, 0604, 0602, 0620, 0660}) {
    SCOPED_TRACE(mode);
    WriteFile(std::string(32, 'k'), mode);
    try {
      LoadOrCreateSecretFile(path);
      ADD_FAILURE() << "accepted";
    } catch (const SecretError& e) {
      EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("kkkk"), std::string::npos) << "never shows the secret";
    }
  }
  // The same 32 bytes now load, so above it was the mode alone that was refused. Stricter than
  // 0600 is fine.
  WriteFile(std::string(32, 'k'), 0400);
  EXPECT_EQ(LoadOrCreateSecretFile(path), std::string(32, 'k'));
}

TEST_F(SecretFileTest, RefusesUnusableFiles) {
  WriteFile("short", 0600);
  EXPECT_THROW(LoadOrCreateSecretFile(path), SecretError);
  // An empty file is an error, not a missing file to be filled with a new secret.
  WriteFile("", 0600);
  EXPECT_THROW(LoadOrCreateSecretFile(path), SecretError);
  EXPECT_THROW(LoadOrCreateSecretFile(dir), SecretError) << "a folder";
  EXPECT_THROW(LoadOrCreateSecretFile(dir + "/missing/corvalo.secret"), SecretError);
}

TEST_F(SecretFileTest, ConfiguredSecretWins) {
  EXPECT_EQ(LoadSecret(std::string("a configured secret value"), path), "a configured secret value");
  EXPECT_FALSE(std::filesystem::exists(path)) << "no file made when the configuration has one";
  // A configured secret that is too short throws and does not fall back to the file. The 25
  // characters above pass, these 9 do not.
  EXPECT_THROW(LoadSecret(std::string("too short"), path), SecretError);
  EXPECT_EQ(LoadSecret(std::nullopt, path).size(), 32u);
}

}  // namespace
}  // namespace corvalo::server
