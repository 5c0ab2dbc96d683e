// Guards a running `corvalo serve` against being starved: idle connections
// from several addresses, more than its descriptor limit allows, leave the
// health check answering (the oldest idle ones make room), and parallel
// wrong admin logins leave a visitor's pages as fast as before (the hashing
// runs on a thread of its own, not on the page threads, which are few on a
// host of two CPUs).
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "admin/password_hash.h"
#include "support/http_client.h"
#include "support/raw_connection.h"
#include "support/server_process.h"
#include "support/test_database.h"

namespace corvalo {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::HttpReply;

double Sample(const std::string& metrics, const std::string& series) {
  std::smatch found;
  const std::regex line("(^|\n)" + series + " ([0-9.]+)\n");
  return std::regex_search(metrics, found, line) ? std::stod(found[2].str()) : -1;
}

// The first `count` CPUs this process may run on, for taskset -c.
std::string FirstCpus(int count) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof(cpus), &cpus) != 0) return "0";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &cpus)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    --count;
  }
  return list;
}

// A connection from `from` (any of 127.0.0.0/8) that sends nothing.
int IdleConnection(uint16_t port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool Healthy(uint16_t port) {
  testing::RawConnection check(port);
  if (!check.connected() || !check.Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    return false;
  }
  const std::string answer = check.ReadToClose(5s);
  return answer.starts_with("HTTP/1.1 200") && answer.ends_with("\r\n\r\nok");
}

// Five addresses with idle connections, together a fifth more than the host
// may hold, under a descriptor limit of 400 (the shipped unit raises it to
// 65,536; the proportions are those of 1,024 against 1,250 idle sockets).
TEST(HostStarvationTest, IdleConnectionsBeyondTheDescriptorLimitLeaveTheHealthCheckAnswering) {
  ASSERT_EQ(::access("/usr/bin/prlimit", X_OK), 0) << "prlimit (util-linux) is needed";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("corvalo-starve-" + std::to_string(::getpid()) + ".db");
  testing::ServerProcess host("sqlite3://db=" + file.string(), "", /*keep_log=*/true,
                              {"/usr/bin/prlimit", "--nofile=400:400", "--"});
  HttpClient scraper(host.port());
  const double ceiling = Sample(scraper.Get("/metrics").body, "corvalo_connections_ceiling");
  ASSERT_GT(ceiling, 100);
  ASSERT_LT(ceiling, 400) << "under the descriptor limit";
  const int each = static_cast<int>(ceiling * 1.2 / 5) + 1;

  std::vector<int> idle;
  int health_checks = 0;
  int answered = 0;
  for (int round = 0; round < each; ++round) {
    for (const char* from : {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"}) {
      const int fd = IdleConnection(host.port(), from);
      if (fd >= 0) idle.push_back(fd);
    }
    if (round % 10 == 9) {
      ++health_checks;
      answered += Healthy(host.port()) ? 1 : 0;
    }
  }
  std::this_thread::sleep_for(200ms);  // the last ones accepted
  for (int i = 0; i < 5; ++i) {
    ++health_checks;
    answered += Healthy(host.port()) ? 1 : 0;
  }
  EXPECT_EQ(answered, health_checks) << "the health check answers throughout";
  EXPECT_EQ(idle.size(), static_cast<size_t>(5 * each)) << "every connection was taken by the kernel";

  // A health check's connection that its client has just closed, or one
  // being closed to make room, counts until the host has seen it go.
  std::string metrics = scraper.Get("/metrics").body;
  for (int i = 0; i < 100 && Sample(metrics, "corvalo_connections_open") > ceiling; ++i) {
    std::this_thread::sleep_for(20ms);
    metrics = scraper.Get("/metrics").body;
  }
  EXPECT_LE(Sample(metrics, "corvalo_connections_open"), ceiling);
  EXPECT_GE(Sample(metrics, "corvalo_connections_closed_idle_total"), 5 * each - ceiling) << metrics;
  EXPECT_EQ(Sample(metrics, "corvalo_connections_refused_total\\{reason=\"descriptors\"\\}"), 0) << metrics;
  const std::string log = host.log();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
  EXPECT_EQ(log.find("accept failed"), std::string::npos) << log;
  for (int fd : idle) ::close(fd);
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ignored);
}

constexpr const char* kPassword = "correct horse";

class HostStarvationDatabaseTest : public testing::DatabaseTest {};

// Sixteen browsers guess the admin password at once, again and again, each
// guess from an address of its own (so no lock-out stops them), against the
// real hash cost, on a host of two CPUs (four page threads). A visitor's
// user list keeps its pace: under 50 ms at the 99th percentile, or three
// times the quiet one on a machine so loaded that the quiet list is slow.
TEST_P(HostStarvationDatabaseTest, WrongAdminLoginsLeaveTheUserListFast) {
  ASSERT_EQ(::access("/usr/bin/taskset", X_OK), 0) << "taskset (util-linux) is needed";
  testing::ServerProcess host(connect_string(),
                              "admin_password_hash = " + admin::HashPassword(kPassword) +
                                  "\ntrusted_proxies = 127.0.0.1\n[limits]\nadmin_logins_per_minute = 0\n",
                              false, {"/usr/bin/taskset", "-c", FirstCpus(2)});
  HttpClient visitor(host.port());
  ASSERT_EQ(visitor.Post("/login", {{"UserName", "ann"}}).status, 303);
  ASSERT_EQ(visitor.Get("/chat?room=1").status, 200);
  auto user_list = [&] {
    const auto began = std::chrono::steady_clock::now();
    HttpReply list = visitor.Post("/chat", {{"QUERY", "CHAT_USER_LIST"}, {"ID_ROOM", "1"}});
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("1 user connected"), std::string::npos) << list.body;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  };
  auto p99 = [](std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() * 99 / 100];
  };
  std::vector<double> quiet;
  for (int i = 0; i < 200; ++i) quiet.push_back(user_list());

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<int, int> answers;
  std::vector<std::thread> guessers;
  // Compiled once: libstdc++ fills a locale's cache without a lock while a
  // regex is compiled, which ThreadSanitizer reports when threads do it at once.
  const std::regex csrf_field("name=\"csrf\" value=\"([^\"]+)\"");
  for (int g = 0; g < 16; ++g) {
    guessers.emplace_back([&, g] {
      HttpClient browser(host.port());
      std::smatch token;
      const std::string form = browser.Get("/admin").body;
      if (!std::regex_search(form, token, csrf_field)) return;
      const std::string csrf = token[1];
      for (int k = 0; !stop; ++k) {
        browser.SetHeader("X-Forwarded-For", "10." + std::to_string(g) + "." + std::to_string(k / 250) + "." +
                                                 std::to_string(k % 250 + 1));
        const int status = browser.Post("/admin", {{"action", "login"}, {"csrf", csrf}, {"password", "guess"}}).status;
        std::lock_guard lock(mutex);
        ++answers[status];
      }
    });
  }
  std::this_thread::sleep_for(300ms);  // every guesser at it
  std::vector<double> loaded;
  for (int i = 0; i < 200; ++i) loaded.push_back(user_list());
  stop = true;
  for (std::thread& guesser : guessers) guesser.join();

  const double limit = std::max(50.0, 3 * p99(quiet));
  std::printf("user list p99: %.1f ms quiet, %.1f ms during the logins (limit %.1f ms); %d checked, %d busy\n",
              p99(quiet), p99(loaded), limit, answers[403], answers[429]);
  EXPECT_LT(p99(loaded), limit) << "quiet p99 " << p99(quiet) << " ms";
  EXPECT_GE(answers[403], 2) << "passwords were checked meanwhile";
  EXPECT_GE(answers[429], 1) << "sixteen at once fill the hashing thread's places";
  EXPECT_EQ(answers[403] + answers[429], [&] {
    int all = 0;
    for (const auto& [status, count] : answers) all += count;
    return all;
  }()) << "a check, or busy at once";
}

CORVALO_INSTANTIATE_DATABASE_TEST(HostStarvationDatabaseTest);

}  // namespace
}  // namespace corvalo
