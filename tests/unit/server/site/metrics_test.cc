// Guards the busy page threads' gauge of /metrics: a request tried first on a
// network thread and run again on a page thread counts only while it runs on
// the page thread, and always counts off.
#include "server/site/metrics.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "db/no_wait.h"

namespace corvalo::server {
namespace {

int64_t Busy(const SiteMetrics& metrics) {
  const std::string text = metrics.Render(nullptr);
  std::smatch found;
  if (!std::regex_search(text, found, std::regex("\ncorvalo_page_threads_busy (-?[0-9]+)\n"))) return -999;
  return std::stoll(found[1].str());
}

TEST(SiteMetricsTest, BusyPageThreadsCountOffHoweverTheHandlerEnds) {
  SiteMetrics metrics;
  int64_t seen_inside = -1;
  bool would_wait = false;
  bool fail = false;
  Router::Handler counted = metrics.Counted(
      "/chat",
      [&](const HttpRequest&, HttpResponse&) {
        seen_inside = Busy(metrics);
        if (would_wait) db::ThrowIfWaitForbidden();
        if (fail) throw std::runtime_error("failed");
      },
      true, true);
  HttpRequest request;
  HttpResponse response;
  struct Case {
    const char* why;
    bool inline_first;  // tried on a network thread, which may not wait
    bool fail;
    int64_t inside;
  } cases[] = {
      {"on a page thread", false, false, 1},
      {"tried on a network thread and sent on", true, false, 0},
      {"failed", false, true, 1},
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      would_wait = c.inline_first;
      fail = c.fail;
      if (c.inline_first) {
        db::NoWaitScope no_wait;
        EXPECT_THROW(counted(request, response), db::WouldWait);
      } else if (c.fail) {
        EXPECT_THROW(counted(request, response), std::runtime_error);
      } else {
        counted(request, response);
      }
      EXPECT_EQ(seen_inside, c.inside);
      EXPECT_EQ(Busy(metrics), 0) << "counted off after round " << round;
    }
  }
}

}  // namespace
}  // namespace corvalo::server
