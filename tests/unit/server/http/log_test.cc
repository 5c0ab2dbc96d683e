// Guards the diagnostic lines: a UTC time, the origin that names this host,
// one line per call whatever the text holds.
#include "server/http/log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "support/saved_time_zone.h"

namespace corvalo::server {
namespace {

std::string Logged(std::string_view text) {
  ::testing::internal::CaptureStderr();
  LogLine(text);
  return ::testing::internal::GetCapturedStderr();
}

std::string HostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// Runs with a local time zone far from UTC, so a local time in the log shows.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "XYZ+08", 1);  // eight hours behind UTC, with or without tzdata
    ::tzset();
  }
  testing::SavedTimeZone saved_;
};

TEST_F(LogTest, LineCarriesUtcTimeAndHostName) {
  const std::time_t before = std::time(nullptr);
  const std::string line = Logged("started");
  const std::time_t after = std::time(nullptr);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z (.*)\n)"))) << line;
  EXPECT_EQ(m[7].str(), "corvalo[" + HostName() + "]: started");
  std::tm when{};
  when.tm_year = std::stoi(m[1]) - 1900;
  when.tm_mon = std::stoi(m[2]) - 1;
  when.tm_mday = std::stoi(m[3]);
  when.tm_hour = std::stoi(m[4]);
  when.tm_min = std::stoi(m[5]);
  when.tm_sec = std::stoi(m[6]);
  const std::time_t logged = ::timegm(&when);
  EXPECT_GE(logged, before) << line;
  EXPECT_LE(logged, after) << line;
}

// The text after the time: "corvalo[ORIGIN]: TEXT\n".
std::string AfterTime(const std::string& line) { return line.size() > 21 ? line.substr(21) : line; }

TEST_F(LogTest, OriginIsTheListenAddressOnceSet) {
  struct Case {
    std::string set;  // "" leaves the origin to the host name
    std::string host;
    uint16_t port;
    std::string shown;
  } cases[] = {
      {"127.0.0.1:8080", "", 0, "127.0.0.1:8080"},
      {"", "0.0.0.0", 80, "0.0.0.0:80"},
      {"", "::1", 8080, "[::1]:8080"},
      {"", "[::1]", 8080, "[::1]:8080"},
      {"", "chat.example.org", 443, "chat.example.org:443"},
      {"evil]: forged\nline", "", 0, "evil]: forged?line"},
      {"", "", 0, HostName()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    if (c.host.empty()) {
      SetLogOrigin(c.set);
    } else {
      SetLogOrigin(c.host, c.port);
    }
    EXPECT_EQ(AfterTime(Logged("up")), "corvalo[" + c.shown + "]: up\n");
  }
  SetLogOrigin("");
}

TEST_F(LogTest, ControlCharactersCannotSplitALine) {
  SetLogOrigin("h:1");
  const std::string line = Logged(std::string("a\nb\rc\td\x7f") + '\0' + "e caf\xc3\xa9");
  SetLogOrigin("");
  EXPECT_EQ(AfterTime(line), "corvalo[h:1]: a?b?c?d??e caf\xc3\xa9\n") << "text beyond ASCII passes";
}

}  // namespace
}  // namespace corvalo::server
