// Guards the site's secret in the database: made once by whichever of
// several processes starting together comes first, the same for all of
// them, and kept for later starts. As in the schema's test, the processes
// open their sessions one after the other and then ask all at once.
#include "store/site/site_secret.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "support/test_database.h"

namespace corvalo::store {
namespace {

class SiteSecretTest : public testing::DatabaseTest {};

TEST_P(SiteSecretTest, ProcessesStartedTogetherAllGetTheFirstOnesSecret) {
  constexpr int kProcesses = 6;
  int gate[2];
  int ready[2];
  int results[2];
  ASSERT_EQ(::pipe(gate), 0);
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      ::close(ready[0]);
      ::close(results[0]);
      int status = 0;
      bool opened = false;
      try {
        db::Connection connection;
        connection.Open(connect_string());
        opened = true;
        if (::write(ready[1], "r", 1) != 1) ::_exit(2);
        char byte;
        while (::read(gate[0], &byte, 1) > 0) {
        }
        // Each offers a secret of its own; one line of 40 characters back.
        const std::string secret =
            ReadOrCreateSiteSecret(connection, "secret-of-process-" + std::to_string(i) + "-0123456789abcdef");
        const std::string line = (secret + std::string(40, ' ')).substr(0, 40);
        status = ::write(results[1], line.data(), line.size()) == 40 ? 0 : 1;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", i, e.what());
        if (!opened && ::write(ready[1], "f", 1) != 1) ::_exit(2);
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'r') << "process " << i << " could not open the database";
  }
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(gate[0]);
  ::close(results[1]);
  ::close(gate[1]);  // all start at once
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(results[0]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(out.size(), 40u * kProcesses);
  std::set<std::string> seen;
  for (size_t at = 0; at < out.size(); at += 40) seen.insert(out.substr(at, 40));
  EXPECT_EQ(seen.size(), 1u) << "every process got the same secret";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SITE_SECRET"), 1);

  // A later start reads it and offers its own in vain.
  db::Connection later;
  later.Open(connect_string());
  const std::string kept = ReadOrCreateSiteSecret(later, "a later process's secret, unused");
  EXPECT_EQ((kept + std::string(40, ' ')).substr(0, 40), *seen.begin());
  EXPECT_TRUE(kept.starts_with("secret-of-process-")) << kept;
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteSecretTest);

}  // namespace
}  // namespace corvalo::store
