// Guards the command line an operator meets first: --version, the help of
// each verb, and `serve --check-config`, which answers without serving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/run_command.h"

namespace corvalo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCorvalo;
using testing::ShellQuoted;

// Runs the command for its version and help texts, then has serve check configurations written to
// a scratch folder. The help test first looks for chosen options, then takes the verbs from the
// general help itself and asks each for its own. The CheckConfigTest cases go through Check, which
// writes site.ini and runs the check on it, and they compare status and wording: 0 for a usable
// file, even with a warning, and 1 for a refused one.
TEST(CliHelpTest, VersionAndTheHelpOfEachVerb) {
  CommandResult version = RunCorvalo("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.output, std::regex("corvalo [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.output;

  struct Case {
    const char* line;
    const char* mentions;  // an option or operand the help must explain
  };
  for (const Case& c : {Case{"serve --help", "--check-config"}, Case{"serve -h", "--listen HOST:PORT"},
                        Case{"init-db --help", "--db CONNECT"}, Case{"rooms --help", "rename ID TITLE"},
                        Case{"users list --help", "--email E"}, Case{"present --help", "remove USER"},
                        Case{"hash-password --help", "admin_password_hash"}, Case{"messages --help", "--last N"},
                        Case{"bans --help", "--for DURATION"}, Case{"history --help", "--format tsv|json"},
                        Case{"history 3 --help", "--private"}}) {
    CommandResult help = RunCorvalo(c.line);
    EXPECT_EQ(help.status, 0) << c.line;
    // The usage line is that of the verb alone, so "users list --help" is expected to start with
    // "usage: corvalo users".
    const std::string verb = std::string(c.line).substr(0, std::string(c.line).find(' '));
    EXPECT_TRUE(help.output.starts_with("usage: corvalo " + verb)) << c.line << ": " << help.output;
    EXPECT_NE(help.output.find(c.mentions), std::string::npos) << c.line << ": " << help.output;
  }
  // Every verb the general help names has a help of its own.
  const std::string all = RunCorvalo("--help").output;
  // The third group is the verb. A match ends right after it, so the line end before the next verb
  // is still there for the next match.
  const std::regex verb_line("(^|\n)(usage:)? +corvalo ([a-z][a-z-]*)");
  int verbs = 0;
  // The iterator refers to the text and the pattern without copying them, so both are named values
  // that outlive the loop.
  for (auto it = std::sregex_iterator(all.begin(), all.end(), verb_line); it != std::sregex_iterator(); ++it, ++verbs) {
    const std::string verb = (*it)[3].str();
    CommandResult help = RunCorvalo(verb + " --help");
    EXPECT_EQ(help.status, 0) << verb << ": " << help.output;
    EXPECT_TRUE(help.output.starts_with("usage: corvalo " + verb)) << verb << ": " << help.output;
  }
  // Without this count, a help text the pattern no longer matches would let the loop pass without
  // checking a single verb.
  EXPECT_GE(verbs, 9) << all;
  // Asking for help does not excuse an unknown verb: it is still a usage error.
  CommandResult unknown = RunCorvalo("frob --help");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.output.find("unknown verb frob"), std::string::npos);
}

class CheckConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes running at the same time apart. Clearing the folder
    // first drops what an earlier run with the same number may have left.
    root_ = fs::temp_directory_path() / ("corvalo-check-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string Write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, closed at the end of this statement, so the text is complete on
    // disk before a command reads the file.
    std::ofstream(root_ / name) << text;
    return (root_ / name).string();
  }
  // Each call overwrites site.ini, so cases in a loop do not mix. Relative paths in the
  // configuration are taken from its folder: "no/such/folder" is reported below as a path under
  // root_.
  CommandResult Check(const std::string& config) const {
    return RunCorvalo("serve --check-config --config " + ShellQuoted(Write("site.ini", config)));
  }
  fs::path root_;
};

TEST_F(CheckConfigTest, AUsableConfigurationPassesAndNothingIsServedOrWritten) {
  CommandResult ok = Check("[server]\ndb = sqlite3://db=chat.db\nsecret_file = site.secret\nlisten = 127.0.0.1:1\n");
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(ok.output, "corvalo serve: " + (root_ / "site.ini").string() + " can be served\n");
  EXPECT_FALSE(fs::exists(root_ / "site.secret")) << "the check leaves the secret to the first start";
}

TEST_F(CheckConfigTest, AnIconWithoutItsPictureIsAWarning) {
  const std::string file = (root_ / "site.ini").string();
  CommandResult ok = Check(
      "[server]\nsecret = test-secret-0123456789abcdef\ndb = sqlite3://db=chat.db\n"
      "[icons]\nsmile = smile.gif\nlost = lost.gif\n");
  EXPECT_EQ(ok.status, 0) << ok.output;
  // The whole output is compared, so lost is the only icon warned about. Its line is 6: three
  // lines of [server], the [icons] heading, smile, then lost.
  EXPECT_EQ(ok.output, "corvalo serve: warning: " + file +
                           ":6: [icons] lost: no picture 'lost.gif'; the chat leaves this icon out\n"
                           "corvalo serve: " +
                           file + " can be served\n");
}

TEST_F(CheckConfigTest, EachReasonToRefuseIsNamed) {
  const std::string file = (root_ / "site.ini").string();
  struct Case {
    std::string config;
    std::string reason;
  };
  const Case cases[] = {
      {"[server]\nlisten = nowhere\n", file + ":2: listen must be HOST:PORT"},
      {"[server]\nsecret = short\n", "secret"},
      {"[server]\nsecret = test-secret-0123456789abcdef\n[chat]\nNoSuchProperty = 1\n", file + ":4: "},
      {"[server]\nsecret = test-secret-0123456789abcdef\n[chat]\nRefreshRate = -5\n",
       file + ":4: [chat] RefreshRate must be a whole number from 100 to 32767 (milliseconds), not '-5'"},
      {"[server]\nsecret = test-secret-0123456789abcdef\n[colors]\nTOOLBAR_BG = #FFCC6\n",
       file + ":4: [colors] TOOLBAR_BG must be #rrggbb or a colour name"},
      // The cause, the key and its line, the password masked.
      {"[server]\nsecret = test-secret-0123456789abcdef\ndb = postgresql://host=127.0.0.1 port=1 dbname=x "
       "password=hunter2\n",
       "corvalo serve: error 1100: Invalid connection string : connection refused (from " + file +
           ":3: [server] db = postgresql://host=127.0.0.1 port=1 dbname=x password=***)"},
      {"[server]\nsecret = test-secret-0123456789abcdef\ndb = mysql://host=x\n",
       "corvalo serve: error 1100: Invalid connection string : unknown engine mysql://"},
      {"[server]\nsecret = test-secret-0123456789abcdef\ndb = sqlite3://db=no/such/folder/chat.db\n",
       "corvalo serve: error 1100: Invalid connection string : cannot open file: the folder " +
           (root_ / "no/such/folder").string() + " does not exist (from " + file + ":3: [server] db"},
  };
  for (const Case& c : cases) {
    CommandResult refused = Check(c.config);
    EXPECT_EQ(refused.status, 1) << c.config << refused.output;
    EXPECT_NE(refused.output.find(c.reason), std::string::npos) << c.config << refused.output;
    EXPECT_EQ(refused.output.find("can be served"), std::string::npos) << c.config;
    // Only the postgresql case holds this password, and it must not appear anywhere in the output,
    // not just in the part compared above.
    EXPECT_EQ(refused.output.find("hunter2"), std::string::npos) << refused.output;
  }
  // A secret file that others may read is refused at the check as at a start.
  const std::string secret = Write("open.secret", "0123456789abcdef0123456789abcdef");
  ::chmod(secret.c_str(), 0644);
  // The mode is set by chmod because that of a new file depends on the umask. A secret file that
  // is missing passes the check, as the first test shows; one that exists with mode 0644 does not.
  CommandResult open = Check("[server]\ndb = sqlite3://db=chat.db\nsecret_file = open.secret\n");
  EXPECT_EQ(open.status, 1) << open.output;
}

}  // namespace
}  // namespace corvalo
