// Guards what monitoring reads from a running `corvalo serve`, on SQLite and
// on PostgreSQL: /readyz follows the database, /metrics counts a short chat
// by route, QUERY and status class, keeps unknown QUERY values to one label,
// shows the presence and the events stored, and answers only metrics_from.
#include <gtest/gtest.h>

#include <regex>

#include "support/http_client.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

// The value of one sample line ("name{labels} value"); -1 when absent.
double Sample(const std::string& metrics, const std::string& series) {
  // The newline before and the space after make the series match a whole sample: a longer name
  // that merely starts or ends with it does not match, nor does a comment line naming it. Labels
  // must be given in the order the server prints them.
  const size_t at = metrics.find("\n" + series + " ");
  // Being below zero, -1 tells a missing series from one that stands at 0, so expecting 0 also
  // demands that the line is there.
  if (at == std::string::npos) return -1;
  // The 2 skips the newline and the space. For "corvalo_database_up", 19 characters, found at 100,
  // the number starts at 121; stod stops at its end and ignores the rest of the text.
  return std::stod(metrics.substr(at + series.size() + 2));
}

// Unlike a fixture that starts the server in SetUp, this one leaves Start() to each test, since
// the network test needs a new configuration for every case.
class SiteMonitoringTest : public testing::ServedTest {
 protected:
};

TEST_P(SiteMonitoringTest, ReadinessFollowsTheDatabase) {
  Start();
  HttpClient probe(server_->port());
  HttpReply ready = probe.Get("/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ready");
  // The store's question fails while its table is away; the process lives.
  Exec({"ALTER TABLE ROOM RENAME TO ROOM_AWAY"});
  // The same process is asked again without a restart, so the answer has to come from a new
  // question to the database and not from the first result.
  HttpReply away = probe.Get("/readyz");
  EXPECT_EQ(away.status, 503);
  EXPECT_EQ(away.body, "not ready");
  EXPECT_EQ(probe.Get("/healthz").status, 200) << "liveness does not ask the database";
  const std::string metrics = probe.Get("/metrics").body;
  // A lower bound, as the number of statements that fail on the way is not fixed.
  EXPECT_GE(Sample(metrics, "corvalo_database_errors_total"), 1) << metrics;
  // One, not two: the earlier /readyz succeeded and belongs to another status class.
  EXPECT_EQ(Sample(metrics, "corvalo_http_requests_total{route=\"/readyz\",code=\"5xx\"}"), 1) << metrics;
  Exec({"ALTER TABLE ROOM_AWAY RENAME TO ROOM"});
  // Readiness must return by itself once the table is back.
  EXPECT_EQ(probe.Get("/readyz").status, 200);
}

TEST_P(SiteMonitoringTest, MetricsCountAShortChat) {
  Start();
  // Getting ann into the room accounts for the one /login redirect and the one /chat without a
  // QUERY expected below.
  auto ann = testing::VisitorInRoom(server_->port(), "ann");
  ASSERT_EQ(ann->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                {"ID_ROOM", "1"},
                                {"ID_CHAT_INDEX", "-1"},
                                {"message", "hello"},
                                {"recipient", "-1"},
                                {"FRAME_SRC", "FBOTTOM"},
                                {"TEXT", ""},
                                {"SORT_ORDER", ""}})
                .status,
            200);
  for (int i = 0; i < 3; ++i) ann->Get("/chat?QUERY=CHAT_SYNC&ID_ROOM=1");
  // %22 decodes to a double quote, which would end a label value early if copied into it.
  // CHAT_SYNC2 starts with a known name, so a match by prefix would raise CHAT_SYNC from 3 to 4.
  for (const char* odd : {"NO_SUCH_QUERY", "x%22y", "CHAT_SYNC2"}) ann->Get(std::string("/chat?QUERY=") + odd);
  // The 404 is counted under its directory and not the file name, so made-up names add no series.
  EXPECT_EQ(ann->Get("/Corvalo/images/missing.gif").status, 404);

  HttpReply reply = ann->Get("/metrics");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/plain; version=0.0.4; charset=utf-8");
  // A reference into reply, which must therefore stay unchanged: the later scrape goes into a
  // temporary, and m remains the first snapshot.
  const std::string& m = reply.body;
  struct Case {
    std::string series;
    double value;
  };
  // The exact values hold because this test started the server and made every request itself. The
  // three odd queries, for example, add up to a single "other" series of 3.
  for (const Case& c : {
           Case{"corvalo_http_requests_total{route=\"/login\",code=\"3xx\"}", 1},
           Case{"corvalo_http_requests_total{route=\"/chat\",query=\"none\",code=\"2xx\"}", 1},
           Case{"corvalo_http_requests_total{route=\"/chat\",query=\"CHAT_MSG_SAVE\",code=\"2xx\"}", 1},
           Case{"corvalo_http_requests_total{route=\"/chat\",query=\"CHAT_SYNC\",code=\"2xx\"}", 3},
           Case{"corvalo_http_requests_total{route=\"/chat\",query=\"other\",code=\"2xx\"}", 3},
           Case{"corvalo_http_requests_total{route=\"/Corvalo/images/\",code=\"4xx\"}", 1},
           Case{"corvalo_http_request_duration_seconds_count{route=\"/chat\",query=\"CHAT_SYNC\"}", 3},
           Case{"corvalo_http_request_duration_seconds_bucket{route=\"/chat\",query=\"CHAT_SYNC\",le=\"+Inf\"}", 3},
           Case{"corvalo_page_threads_busy", 1},  // the scrape itself
           Case{"corvalo_database_errors_total", 0},
           Case{"corvalo_database_up", 1},
           Case{"corvalo_room_visitors_present{room=\"1\"}", 1},
           Case{"corvalo_visitors_present", 1},
       }) {
    EXPECT_EQ(Sample(m, c.series), c.value) << c.series << "\n" << m;
  }
  EXPECT_GE(Sample(m, "corvalo_events_stored"), 2) << "the entry and the message";
  const double statements = Sample(m, "corvalo_database_statements_total");
  EXPECT_GE(statements, 3) << "the login, the entry and the save each ran statements";
  ASSERT_EQ(ann->Post("/chat", {{"QUERY", "CHAT_USER_LIST"}, {"ID_ROOM", "1"}}).status, 200);
  // Compares two scrapes with only the user list between them, so the growth cannot come from the
  // chat before it.
  EXPECT_GT(Sample(ann->Get("/metrics").body, "corvalo_database_statements_total"), statements)
      << "a page that reads the database counts";
  EXPECT_EQ(m.find("NO_SUCH_QUERY"), std::string::npos) << "a visitor's QUERY is no label";
  // Buckets grow with their bound and end at the count.
  const std::regex bucket(
      "corvalo_http_request_duration_seconds_bucket\\{route=\"/chat\",query=\"CHAT_SYNC\",le=\"[^\"]+\"\\} ([0-9]+)");
  double last = 0;
  int buckets = 0;
  // Histogram buckets are cumulative: each holds all requests up to its bound, so in printed order
  // 0, 2, 3, 3 would pass and 2, 1 would fail.
  for (auto it = std::sregex_iterator(m.begin(), m.end(), bucket); it != std::sregex_iterator(); ++it, ++buckets) {
    const double value = std::stod((*it)[1].str());
    EXPECT_GE(value, last);
    last = value;
  }
  // Without matches the loop would check nothing, so a fair number of buckets is required.
  EXPECT_GT(buckets, 5);
  // The last bucket printed has to hold all three CHAT_SYNC requests.
  EXPECT_EQ(last, 3);
}

TEST_P(SiteMonitoringTest, MetricsAnswerOnlyTheirNetworks) {
  struct Case {
    std::string config;
    std::string forwarded_for;  // "" sends none
    int status;
  };
  const Case cases[] = {
      {"", "", 200},
      {"metrics_from = 192.0.2.0/24\n", "", 403},
      {"metrics_from = 192.0.2.0/24, 127.0.0.1\n", "", 200},
      // Behind the site's own proxy the visitor is not loopback...
      {"trusted_proxies = 127.0.0.1\n", "203.0.113.9", 403},
      // ...and a forged header from an untrusted peer changes nothing.
      {"", "203.0.113.9", 200},
      {"trusted_proxies = 127.0.0.1\nmetrics_from = 203.0.113.0/24\n", "203.0.113.9", 200},
  };
  for (const Case& c : cases) {
    Start(c.config);
    HttpClient client(server_->port());
    client.SetHeader("X-Forwarded-For", c.forwarded_for);
    HttpReply reply = client.Get("/metrics");
    EXPECT_EQ(reply.status, c.status) << c.config << c.forwarded_for;
    // The body is checked both ways, so a 403 that still carried the metrics would fail.
    EXPECT_EQ(reply.body.find("corvalo_http_requests_total") != std::string::npos, c.status == 200) << c.config;
    // Lets go of this case's server before the next one starts with another configuration.
    server_.reset();
  }
}

CORVALO_INSTANTIATE_DATABASE_TEST(SiteMonitoringTest);

}  // namespace
}  // namespace corvalo
