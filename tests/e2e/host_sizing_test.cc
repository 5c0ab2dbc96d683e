// Guards how a host sizes its threads and database sessions ([server]
// threads, database_sessions, hosts): bad values are refused with their line,
// the defaults follow the CPUs the process may use, and on PostgreSQL both
// `serve --check-config` and a start warn, naming both numbers, when the
// site's hosts together may open more sessions than max_connections.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_command.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;

// `prefix` runs before the binary (taskset, say); stdout and stderr together.
CommandResult RunWith(const std::string& prefix, const std::string& arguments) {
  const std::string command = prefix + " " + CORVALO_BINARY + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  std::array<char, 512> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class HostSizingTest : public testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    root_ = fs::temp_directory_path() / ("corvalo-sizing-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    DatabaseTest::TearDown();
  }
  // A configuration on the test's database with `server` added to [server].
  std::string Write(const std::string& server) const {
    const fs::path path = root_ / "site.ini";
    std::ofstream(path) << "[server]\nsecret = test-secret-0123456789abcdef\ndb = " << connect_string() << "\n"
                        << server;
    return path.string();
  }
  CommandResult Check(const std::string& server, const std::string& prefix = "") const {
    return RunWith(prefix, "serve --check-config --config " + testing::ShellQuoted(Write(server)));
  }
  long long MaxConnections() {
    db::Connection connection;
    connection.Open(connect_string());
    return std::stoll(connection.Query("SHOW max_connections")->Field(size_t{0}).ToText());
  }
  // The warning's words for `each` sessions on `hosts` hosts.
  std::string Warning(long long hosts, long long each) {
    return (hosts == 1 ? std::string("1 host") : std::to_string(hosts) + " hosts") + " of up to " +
           std::to_string(each) + " database sessions each may open " + std::to_string(hosts * each) +
           ", more than the database server's max_connections of " + std::to_string(MaxConnections());
  }

  fs::path root_;
};

TEST_P(HostSizingTest, BadCountsAreRefusedWithTheirLine) {
  struct Case {
    std::string line;
    std::string reason;
  };
  const Case cases[] = {
      {"threads = -1", "[server] threads must be a whole number from 0 to 10000, not '-1'"},
      {"threads = 10001", "[server] threads must be a whole number from 0 to 10000"},
      {"database_sessions = many", "[server] database_sessions must be a whole number from 0 to 10000"},
      {"hosts = 0", "[server] hosts must be a whole number from 1 to 10000, not '0'"},
      {"hosts = 2.5", "[server] hosts must be a whole number"},
  };
  for (const Case& c : cases) {
    CommandResult refused = Check(c.line + "\n");
    EXPECT_EQ(refused.status, 1) << c.line << ": " << refused.output;
    EXPECT_NE(refused.output.find("site.ini:4: " + c.reason), std::string::npos) << c.line << ": " << refused.output;
  }
  CommandResult twice = Check("threads = 4\nthreads = 8\n");
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.output.find("site.ini:5: [server] key 'threads' is given twice"), std::string::npos) << twice.output;
}

TEST_P(HostSizingTest, TheCheckWarnsWhenTheHostsMayOpenMoreSessionsThanTheServerAllows) {
  {
    // SQLite has no connection limit: nothing to weigh, whatever the counts.
    const fs::path path = root_ / "sqlite.ini";
    std::ofstream(path) << "[server]\nsecret = test-secret-0123456789abcdef\ndb = sqlite3://db=chat.db\n"
                           "threads = 5000\nhosts = 10000\n";
    CommandResult ok = RunWith("", "serve --check-config --config " + testing::ShellQuoted(path.string()));
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output.find("warning"), std::string::npos) << ok.output;
  }
  const long long most = MaxConnections();
  struct Case {
    std::string server;
    std::string warning;  // "" for none
  };
  const Case cases[] = {
      {"threads = 2\n", ""},
      // Exactly as many as the server allows still fits.
      {"threads = 1\nhosts = " + std::to_string(most) + "\n", ""},
      {"threads = 1\nhosts = " + std::to_string(most + 1) + "\n", Warning(most + 1, 1)},
      {"threads = 4\ndatabase_sessions = " + std::to_string(most) + "\nhosts = 2\n", Warning(2, most)},
      // Every page thread holds a session, whatever the pool keeps idle.
      {"threads = " + std::to_string(most + 1) + "\ndatabase_sessions = 1\n", Warning(1, most + 1)},
  };
  for (const Case& c : cases) {
    CommandResult checked = Check(c.server);
    EXPECT_EQ(checked.status, 0) << c.server << checked.output;
    EXPECT_NE(checked.output.find("can be served"), std::string::npos) << c.server << checked.output;
    if (c.warning.empty()) {
      EXPECT_EQ(checked.output.find("warning"), std::string::npos) << c.server << checked.output;
    } else {
      EXPECT_NE(checked.output.find("corvalo serve: warning: " + c.warning), std::string::npos)
          << c.server << checked.output;
    }
  }
}

// The defaults come from the CPUs the process may run on, not the machine's:
// two page threads per CPU, each with its session.
TEST_P(HostSizingTest, DefaultsFollowTheCpusTheProcessMayUse) {
  ASSERT_EQ(::access("/usr/bin/taskset", X_OK), 0) << "taskset (util-linux) is needed";
  const long long most = MaxConnections();
  for (int cpus : {1, 2}) {
    SCOPED_TRACE(cpus);
    const long long each = 2 * cpus;
    const long long hosts = most / each + 1;  // one host too many
    CommandResult checked =
        Check("hosts = " + std::to_string(hosts) + "\n", "/usr/bin/taskset -c " + std::string(cpus == 1 ? "0" : "0,1"));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find(Warning(hosts, each)), std::string::npos) << checked.output;
  }
}

TEST_P(HostSizingTest, AStartLogsTheWarningToo) {
  const long long most = MaxConnections();
  {
    testing::ServerProcess host(connect_string(), "threads = 2\nhosts = " + std::to_string(most) + "\n",
                                /*keep_log=*/true);
    EXPECT_NE(host.log().find(Warning(most, 2)), std::string::npos) << host.log();
  }
  testing::ServerProcess fits(connect_string(), "threads = 2\n", /*keep_log=*/true);
  EXPECT_EQ(fits.log().find("max_connections"), std::string::npos) << fits.log();
}

// The limit to weigh against is PostgreSQL's.
INSTANTIATE_TEST_SUITE_P(Engines, HostSizingTest, ::testing::Values(db::Engine::kPostgresql),
                         testing::EngineParamName());

}  // namespace
}  // namespace corvalo
