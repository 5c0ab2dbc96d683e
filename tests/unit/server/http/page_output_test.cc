// Guards how a page's output leaves it when the server lends it a stream: held
// up to the threshold, then the head once and pieces in order, never more held
// than the threshold and one write; a failure or a vanished client after the
// head cuts the answer off.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "automation/error.h"
#include "server/http/page_runner.h"

namespace corvalo::server {
namespace {

// Records what a page sends; refuses every call from `refuse_after` sends on.
class RecordingStream : public BodyStream {
 public:
  // The default limit of SIZE_MAX means a stream that takes every piece, so only a test that
  // passes a second argument sees a refusal.
  explicit RecordingStream(size_t threshold, size_t refuse_after = SIZE_MAX)
      : threshold_(threshold), refuse_after_(refuse_after) {}

  size_t threshold() const override { return threshold_; }
  // Counts and records the head before answering, so a refused head still shows in `starts`. No
  // piece has been sent by then, so the head is refused only when `refuse_after_` is 0.
  bool Start(const HttpResponse& head) override {
    ++starts;
    head_status = head.status;
    head_cookie = std::string(head.Header("Set-Cookie"));
    return pieces.size() < refuse_after_;
  }
  bool Send(std::string_view piece) override {
    EXPECT_EQ(starts, 1) << "the head goes before any piece";
    // A refused piece is not recorded, so `pieces` holds just what the client would have received.
    if (pieces.size() >= refuse_after_) return false;
    pieces.emplace_back(piece);
    return true;
  }

  int starts = 0;
  int head_status = 0;
  std::string head_cookie;
  std::vector<std::string> pieces;

 private:
  size_t threshold_;
  size_t refuse_after_;
};

struct PageOutputTest : ::testing::Test {
  PageOutputTest() { request.SetTarget("/chat"); }

  // Runs `page` with `stream` lent, as the server does.
  HttpResponse Run(RecordingStream& stream, const Page& page) {
    HttpResponse response;
    // The response keeps a pointer to the caller's stream, so the stream must outlive the page
    // run.
    response.stream = &stream;
    ::testing::internal::CaptureStderr();
    RunPage(request, response, host, page);
    // Each run replaces `log`, so a test that runs several pages checks the lines of the latest
    // one.
    log = ::testing::internal::GetCapturedStderr();
    return response;
  }

  HttpRequest request;
  PageHost host;
  std::string log;
};

// The text of write number `n`, of `size` bytes, distinct from its neighbours.
std::string Piece(size_t n, size_t size) {
  std::string text(size, static_cast<char>('a' + n % 26));
  // Calling back() on an empty string is undefined, hence the check. Piece(1, 7) gives six 'b's
  // and a newline; a piece of one byte is the newline alone.
  if (size > 0) text.back() = '\n';
  return text;
}

TEST_F(PageOutputTest, HoldsNoMoreThanTheThresholdAndOneWrite) {
  struct Case {
    const char* name;
    std::vector<size_t> writes;  // sizes, repeated until `total` bytes
    size_t total;
  };
  constexpr size_t kThreshold = 4096;
  const Case cases[] = {
      {"short page", {100}, 3000},
      {"exactly the threshold", {1024}, kThreshold},
      {"small writes", {1, 7, 100, 33}, 200'000},
      {"writes larger than the threshold", {10'000, 3}, 100'000},
      {"one write across it", {kThreshold + 1}, kThreshold + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStream stream(kThreshold);
    std::string expected;
    size_t largest_write = 0;
    size_t largest_held = 0;
    HttpResponse response = Run(stream, [&](HttpPageContext& page) {
      page.http_response().AddHeader("Set-Cookie", "a=b");
      for (size_t n = 0; expected.size() < c.total; ++n) {
        // Trims the last write to land exactly on `total`: with sizes 10'000 and 3, nine rounds
        // make 90'027 bytes, so the next write is 9'973.
        const size_t size = std::min(c.writes[n % c.writes.size()], c.total - expected.size());
        const std::string text = Piece(n, size);
        expected += text;
        largest_write = std::max(largest_write, size);
        page.response().Write(text);
      }
      largest_held = page.output().largest_held();
    });
    EXPECT_LE(largest_held, kThreshold + largest_write);
    EXPECT_FALSE(response.cut_off);
    EXPECT_EQ(log, "");
    std::string sent;
    for (const std::string& piece : stream.pieces) {
      EXPECT_GT(piece.size(), kThreshold) << "a piece goes only once the threshold is passed";
      EXPECT_LE(piece.size(), kThreshold + largest_write);
      sent += piece;
    }
    // The tail still held when the page ends is left in the body instead of being sent as a piece,
    // so pieces and body together must equal the page.
    sent += response.body;
    EXPECT_EQ(sent, expected);
    // The limit is inclusive: 4096 bytes stay in the body and no head goes out early, while 4097
    // start the stream.
    if (c.total <= kThreshold) {
      EXPECT_EQ(stream.starts, 0);
      EXPECT_FALSE(response.started);
    } else {
      EXPECT_EQ(stream.starts, 1);
      EXPECT_TRUE(response.started);
      EXPECT_EQ(stream.head_status, 200);
      EXPECT_EQ(stream.head_cookie, "a=b") << "headers set before the output are in the head";
    }
  }
}

TEST_F(PageOutputTest, FailureAfterTheHeadCutsTheAnswerOff) {
  RecordingStream stream(1000);
  HttpResponse response = Run(stream, [](HttpPageContext& page) {
    // 1500 bytes pass the threshold of 1000 and leave as the single piece; the short paragraph
    // after it is still held when the page throws, and must be dropped.
    page.response().Write(std::string(1500, 'x'));
    page.response().Write("<p>after</p>");
    throw automation::NumberedError(1100, "Corvalo.Helper", "Database unavailable");
  });
  ASSERT_EQ(stream.pieces.size(), 1u);
  EXPECT_TRUE(response.cut_off);
  EXPECT_EQ(response.body, "") << "no error text is appended to an answer that will never end";
  // The logged number is 0x80040000 plus the raised 1100, which is 0x44C.
  EXPECT_NE(log.find("page /chat: failed: error -2147220404 (0x8004044C), Corvalo.Helper: Database unavailable"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("cut off"), std::string::npos) << log;
}

TEST_F(PageOutputTest, AVanishedClientEndsThePageAtItsNextWrite) {
  for (size_t refuse_after : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(refuse_after == 0 ? "the head is refused" : "a piece is refused");
    RecordingStream stream(100, refuse_after);
    size_t writes = 0;
    HttpResponse response = Run(stream, [&](HttpPageContext& page) {
      // The count rises only after Write returns, so the write that ends the page is not counted.
      // The bound of 1000 stops the loop should no write ever end it.
      for (; writes < 1000; ++writes) page.response().Write(std::string(60, 'y'));
    });
    // Two writes of 60 bytes pass the threshold of 100, so every second write sends. With the head
    // refused, the second write fails and 1 is counted; with two pieces accepted, the sixth fails
    // and 5 are counted.
    EXPECT_EQ(writes, 2 * refuse_after + 1) << "the write that met the closed connection is the last";
    EXPECT_TRUE(response.cut_off);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("closed before the answer was complete"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace corvalo::server
