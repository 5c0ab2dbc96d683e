// Guards how a page becomes a response: its headers, and the 500 page when the component fails.
#include "server/http/page_runner.h"

#include <gtest/gtest.h>

#include "automation/error.h"

namespace corvalo::server {
namespace {

// Each test gets a fresh fixture, so neither the request nor the log carries over. The target has
// a query string so that the log checks can tell the path from the query.
struct PageRunnerTest : ::testing::Test {
  PageRunnerTest() { request.SetTarget("/chat?room=1"); }

  // Returns the response by value and leaves what RunPage wrote to stderr in log, replacing the
  // text of an earlier call.
  HttpResponse Run(const Page& page) {
    HttpResponse response;
    ::testing::internal::CaptureStderr();
    RunPage(request, response, host, page);
    // Ends the capture begun before RunPage. gtest allows one stderr capture at a time, so a
    // second Run in the same test depends on this.
    log = ::testing::internal::GetCapturedStderr();
    return response;
  }

  HttpRequest request;
  PageHost host;
  std::string log;
};

TEST_F(PageRunnerTest, SendsWhatThePageWrote) {
  HttpResponse response = Run([](HttpPageContext& page) {
    page.response().Write("<html>\r\n");
    page.response().Write("</html>\r\n");
    // Added after the body was written, and must still arrive.
    page.http_response().AddHeader("Set-Cookie", "a=b");
  });
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "<html>\r\n</html>\r\n");
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response.Header("Cache-Control"), "no-store");
  EXPECT_EQ(response.Header("Set-Cookie"), "a=b");
  EXPECT_EQ(log, "");
}

TEST_F(PageRunnerTest, ComponentErrorAnswers500AfterTheOutput) {
  HttpResponse response = Run([](HttpPageContext& page) {
    page.response().Write("<p>before</p>");
    // The source and the description hold angle brackets, quotes and an ampersand, so the checks
    // below can see both encoded. As a signed 32-bit number 0x8004044C is 0x8004044C - 2^32 =
    // -2147220404, the form the page prints first.
    throw automation::NumberedError(1100, "Corvalo.<Helper>", "Database \"x\" & <y> unavailable");
  });
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response.Header("Cache-Control"), "no-store");
  EXPECT_TRUE(response.body.starts_with("<p>before</p>")) << response.body;
  // 0x80040000 + 1100 = 0x8004044C.
  EXPECT_NE(response.body.find("-2147220404 (0x8004044C)"), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("Corvalo.&lt;Helper&gt;"), std::string::npos) << response.body;
  EXPECT_NE(response.body.find("Database &quot;x&quot; &amp; &lt;y&gt; unavailable (Error 1100) "), std::string::npos)
      << response.body;
  EXPECT_EQ(response.body.find("<Helper>"), std::string::npos) << "source must be encoded";
  // One line, naming the page but not its query string.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("/chat"), std::string::npos) << log;
  EXPECT_NE(log.find("(Error 1100)"), std::string::npos) << log;
  EXPECT_EQ(log.find("room=1"), std::string::npos) << log;
}

TEST_F(PageRunnerTest, OtherExceptionsShowAGenericText) {
  HttpResponse response = Run([](HttpPageContext& page) {
    page.response().Write("partial");
    // Set before the throw, like the output above, but treated differently: the body text is kept
    // and the cookie is dropped.
    page.http_response().AddHeader("Set-Cookie", "half=done");
    throw std::runtime_error("connect to 10.0.0.5 with password hunter2 failed");
  });
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.body.starts_with("partial")) << response.body;
  EXPECT_EQ(response.body.find("hunter2"), std::string::npos) << "internals stay out of the page";
  EXPECT_EQ(response.Header("Set-Cookie"), "") << "a failed page sets no cookie";
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("connect to 10.0.0.5"), std::string::npos) << "the log keeps the cause";
}

TEST_F(PageRunnerTest, LogLineCannotBeSplitByTheDescription) {
  // The response is ignored, as only the log matters. A description written raw would bring its
  // own newline and make the count 2; the one allowed is the end of the line.
  Run([](HttpPageContext&) { throw automation::AutomationError(5, "x", "line one\ncorvalo: forged line"); });
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace corvalo::server
