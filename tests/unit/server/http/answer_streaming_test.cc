// Guards long answers over HTTP: chunked on HTTP/1.1 and closed on HTTP/1.0
// with the same bytes as when sent whole, HEAD without a body, a short page
// still sent whole, a failure after the head that leaves the answer visibly
// unfinished, and a slow or vanished client that holds the page back instead
// of filling the server's memory.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "automation/ascii.h"
#include "automation/error.h"
#include "core/vintalk.h"
#include "server/http/http_server.h"
#include "server/http/page_runner.h"
#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Answers longer than these 65536 bytes are streamed; one of exactly this size is still sent
// whole.
constexpr size_t kThreshold = 64 * 1024;
constexpr size_t kWhole = size_t{1} << 30;  // a threshold no test page reaches

// One server on a free loopback port, run on threads of its own.
class RunningServer {
 public:
  // Port 0 lets the system pick a free port, so several servers can run side by side in one test.
  // The thread starts last because its lambda uses server_.
  RunningServer(const Router& router, size_t threshold, std::chrono::milliseconds request_timeout = 10s) {
    HttpServerOptions options;
    options.port = 0;
    options.threads = 2;
    options.page_threads = 2;
    options.handle_signals = false;
    options.stream_threshold = threshold;
    options.request_timeout = request_timeout;
    server_ = std::make_unique<HttpServer>(options, router);
    thread_ = std::thread([this] { server_->Run(); });
  }
  // Run must have returned before the server is destroyed, and destroying a thread that was not
  // joined would end the process, so the order is stop, join, then the members.
  ~RunningServer() {
    server_->Stop();
    thread_.join();
  }
  uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

// What the client saw of one answer. When reading breaks off, the head's fields and the part of
// the body that arrived are still filled in next to the error, which the failure test relies on.
struct Answer {
  int status = 0;
  bool chunked = false;
  std::string content_length;  // "" when none
  std::string set_cookie;
  bool keep_alive = false;
  std::string body;
  beast::error_code error;  // how reading ended
};

// A client connection; `receive_buffer` shrinks its socket's buffer.
class Connection {
 public:
  // The receive buffer has to be set before connecting, because the TCP window is negotiated then.
  // That is why the socket is opened by hand first.
  explicit Connection(uint16_t port, int receive_buffer = 0) : socket_(io_) {
    socket_.open(tcp::v4());
    if (receive_buffer > 0) socket_.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }

  void Send(http::verb verb, const std::string& target, unsigned version = 11) {
    http::request<http::empty_body> request(verb, target, version);
    request.set(http::field::host, "127.0.0.1");
    http::write(socket_, request);
    // The answer to a HEAD can carry a Content-Length with no body after it. The parser cannot
    // tell this from the answer, so the request's verb is kept for ReadHead.
    head_ = verb == http::verb::head;
  }

  // Reads the head only.
  Answer ReadHead() {
    // A parser handles one message only, so each answer gets a new one. buffer_ stays, since it
    // may already hold bytes that belong to the next answer on the connection.
    parser_.emplace();
    // Beast stops at 8 MiB by default, well below the 64 MiB the longest test page sends.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_->skip(head_);
    Answer answer;
    http::read_header(socket_, buffer_, *parser_, answer.error);
    Fill(answer);
    return answer;
  }

  // Reads one whole answer, or as much of it as arrives.
  Answer Read() {
    // The body is read with the parser ReadHead set up, so this must not follow a separate
    // ReadHead for the same answer. If the head fails, no body is read.
    Answer answer = ReadHead();
    if (!answer.error) http::read(socket_, buffer_, *parser_, answer.error);
    Fill(answer);
    answer.body = std::move(parser_->get().body());
    return answer;
  }

  Answer Fetch(http::verb verb, const std::string& target, unsigned version = 11) {
    Send(verb, target, version);
    return Read();
  }

  void Close() { socket_.close(); }

 private:
  void Fill(Answer& answer) {
    const auto& message = parser_->get();
    answer.status = static_cast<int>(message.result_int());
    answer.chunked = message.chunked();
    // A missing field reads as an empty string, so "" stands for no Content-Length at all.
    answer.content_length = std::string(message[http::field::content_length]);
    answer.set_cookie = std::string(message[http::field::set_cookie]);
    answer.keep_alive = message.keep_alive();
  }

  net::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
  bool head_ = false;
};

constexpr size_t kLongest = 64 << 20;

// The first `bytes` of the text a test page writes: numbered lines, so a lost
// or doubled piece shows. Made once: pages must not spend their time on it.
std::string_view Lines(size_t bytes) {
  // A static local is initialised once even when page threads and the test call this together. The
  // reserve leaves room for the last line to run past kLongest, so the text is not moved while it
  // grows.
  static const std::string text = [] {
    std::string lines;
    lines.reserve(kLongest + 32);
    for (size_t n = 0; lines.size() < kLongest; ++n) lines += "line " + std::to_string(n) + "\r\n";
    return lines;
  }();
  return std::string_view(text).substr(0, bytes);
}

// A parameter that is missing or is no whole number gives the default, so "/page?bytes=1000" is
// written in one piece of 1000 bytes and never fails.
size_t Number(HttpPageContext& page, const char* name, size_t otherwise) {
  std::optional<size_t> value = automation::ParseWholeNumber<size_t>(page.request().Value(name));
  return value ? *value : otherwise;
}

class AnswerStreamingTest : public ::testing::Test {
 protected:
  // The handler keeps this and uses the atomics from a page thread. The servers are locals of the
  // tests, so their threads are joined before the fixture goes.
  AnswerStreamingTest() {
    // /page?bytes=N&piece=M writes Lines(N) in writes of M bytes; with
    // fail=K it fails once K bytes are written.
    router_.Add("GET", "/page", PageHandler(host_, [this](HttpPageContext& page) {
                  const size_t bytes = Number(page, "bytes", 0);
                  const size_t piece = Number(page, "piece", 1000);
                  const size_t fail = Number(page, "fail", SIZE_MAX);
                  page.http_response().AddHeader("Set-Cookie", "s=1");
                  const std::string_view text = Lines(bytes);
                  size_t done = 0;
                  try {
                    for (; done < bytes; done += piece) {
                      // The check comes before each write, so with pieces of 1000 and fail=10000
                      // exactly ten pieces are written first.
                      if (done >= fail) throw automation::NumberedError(1100, "Corvalo.Helper", "the disk is gone");
                      page.response().Write(text.substr(done, piece));
                      // Stored only after Write returns, so the count stands still while the page
                      // is held back. The last piece may be short: 65536 bytes end with a piece of
                      // 536, hence the minimum.
                      written_.store(std::min(done + piece, bytes));
                    }
                  } catch (const AnswerAbandoned&) {
                    // The flag tells the test that the page was stopped; the exception goes on to
                    // the server, which has to end the request.
                    abandoned_.store(true);
                    throw;
                  }
                  // Reached only by a page that wrote everything. It is stored before the page
                  // returns, so before a client can see the end of a streamed answer.
                  largest_held_.store(page.output().largest_held());
                }));
  }

  Router router_;
  PageHost host_;
  std::atomic<size_t> written_{0};
  std::atomic<size_t> largest_held_{0};
  std::atomic<bool> abandoned_{false};
};

// Two servers share one router and differ only in their threshold, so the one that never streams
// supplies the expected bytes for the other.
TEST_F(AnswerStreamingTest, LongAnswersArriveAsTheyWouldWhole) {
  struct Case {
    const char* name;
    http::verb verb;
    unsigned version;
    size_t bytes;
    bool chunked;     // when streamed
    bool length;      // when streamed: a Content-Length
    bool keep_alive;  // when streamed
  };
  // HTTP/1.0 has no chunks, so a long answer there ends with the close and has neither length nor
  // keep-alive. A long HEAD has no body to stream and still states its 300000 bytes.
  const Case cases[] = {
      {"short", http::verb::get, 11, 1000, false, true, true},
      {"exactly the threshold", http::verb::get, 11, kThreshold, false, true, true},
      {"long", http::verb::get, 11, 1'000'000, true, false, true},
      {"long on HTTP/1.0", http::verb::get, 10, 300'000, false, false, false},
      {"long HEAD", http::verb::head, 11, 300'000, false, true, true},
  };
  RunningServer streaming(router_, kThreshold);
  RunningServer whole(router_, kWhole);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/page?bytes=" + std::to_string(c.bytes);
    Connection to_whole(whole.port());
    const Answer expected = to_whole.Fetch(c.verb, target, c.version);
    ASSERT_FALSE(expected.chunked);
    Connection to_streaming(streaming.port());
    // Twice on one connection: a kept-alive one must be ready for more.
    for (int round = 0; round < (c.keep_alive ? 2 : 1); ++round) {
      const Answer answer = to_streaming.Fetch(c.verb, target, c.version);
      ASSERT_FALSE(answer.error) << answer.error.message();
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body.size(), expected.body.size());
      // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of up to a
      // million bytes.
      EXPECT_TRUE(answer.body == expected.body) << "the bytes differ from the whole answer";
      EXPECT_EQ(answer.body.empty(), c.verb == http::verb::head);
      EXPECT_EQ(answer.set_cookie, "s=1");
      EXPECT_EQ(answer.chunked, c.chunked);
      EXPECT_EQ(answer.content_length, c.length ? std::to_string(c.bytes) : "");
      EXPECT_EQ(answer.keep_alive, c.keep_alive);
    }
  }
}

TEST_F(AnswerStreamingTest, AFailureEndsTheAnswerVisiblyUnfinished) {
  struct Case {
    const char* name;
    unsigned version;
    size_t fail_at;
    int status;
    beast::error_code error;
    bool error_text;  // the 500 page's error text follows the output
  };
  // At 10000 bytes nothing has been sent, so the status can still become 500. At 200000 the 200 is
  // already out: on HTTP/1.1 the missing last chunk shows the break, while on HTTP/1.0 an ordinary
  // close would look like a complete answer, so the connection is reset.
  const Case cases[] = {
      {"before the threshold", 11, 10'000, 500, {}, true},
      {"after the head", 11, 200'000, 200, http::error::partial_message, false},
      {"after the head on HTTP/1.0", 10, 200'000, 200, net::error::connection_reset, false},
  };
  RunningServer streaming(router_, kThreshold);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    Connection connection(streaming.port());
    const Answer answer =
        connection.Fetch(http::verb::get, "/page?bytes=400000&fail=" + std::to_string(c.fail_at), c.version);
    std::this_thread::sleep_for(50ms);  // the server's own line follows the close
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.error, c.error) << answer.error.message();
    EXPECT_EQ(answer.body.find("the disk is gone") != std::string::npos, c.error_text);
    // Only the page's own output is compared. In the first case the error text follows byte 10000;
    // in the others less than fail_at may have arrived.
    EXPECT_TRUE(answer.body.starts_with(Lines(std::min(answer.body.size(), c.fail_at)))) << "what came is the page's";
    EXPECT_LE(answer.body.size(), c.fail_at + (c.error_text ? 1000 : 0));
    EXPECT_NE(log.find("page /page: failed: error -2147220404"), std::string::npos) << log;
    // The failure is logged in all three cases, but "cut off" only when the head had already gone
    // out.
    EXPECT_EQ(log.find("cut off") != std::string::npos, !c.error_text) << log;
  }
}

TEST_F(AnswerStreamingTest, ASlowClientHoldsThePageBack) {
  RunningServer streaming(router_, kThreshold);
  constexpr size_t kBytes = kLongest;
  // Builds the text before the clock runs; otherwise the page's first call would spend part of the
  // 500 ms on it.
  Lines(kBytes);
  Connection slow(streaming.port(), 16 * 1024);
  slow.Send(http::verb::get, "/page?bytes=" + std::to_string(kBytes) + "&piece=4096");
  std::this_thread::sleep_for(500ms);
  // What the page got rid of is at most what the sockets' buffers hold.
  const size_t before_reading = written_.load();
  EXPECT_GT(before_reading, kThreshold);
  // A quarter is 16 MiB. A server that took in the page's output without waiting for the client
  // would go past it.
  EXPECT_LT(before_reading, kBytes / 4);
  const Answer answer = slow.Read();
  ASSERT_FALSE(answer.error) << answer.error.message();
  EXPECT_TRUE(answer.chunked);
  EXPECT_EQ(answer.body.size(), kBytes);
  EXPECT_TRUE(answer.body == Lines(kBytes));
  // The page may hold the threshold plus the one write that crossed it, 65536 + 4096 = 69632
  // bytes, however slowly the client reads.
  EXPECT_LE(largest_held_.load(), kThreshold + 4096);
}

TEST_F(AnswerStreamingTest, AClientThatLeavesOrStallsEndsThePage) {
  // A stalled client is let go after the request timeout, so it cannot hold
  // a page thread for good.
  RunningServer streaming(router_, kThreshold, 500ms);
  constexpr size_t kBytes = kLongest;
  Lines(kBytes);
  for (bool stalls : {false, true}) {
    SCOPED_TRACE(stalls ? "stalls" : "closes");
    // Both rounds share the fixture, so the flag of the first must not count for the second.
    abandoned_.store(false);
    ::testing::internal::CaptureStderr();
    Connection leaving(streaming.port(), 16 * 1024);
    leaving.Send(http::verb::get, "/page?bytes=" + std::to_string(kBytes));
    // Having the head proves that streaming began, so the page is in the middle of its answer when
    // the client leaves or stops reading.
    EXPECT_EQ(leaving.ReadHead().status, 200);
    if (!stalls) leaving.Close();
    // Waits up to 5 seconds, ten times the request timeout. The stalling connection stays open
    // throughout, so it is the server that has to give up.
    for (int wait = 0; wait < 100 && !abandoned_.load(); ++wait) std::this_thread::sleep_for(50ms);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(abandoned_.load()) << "the page still writes for nobody";
    EXPECT_LT(written_.load(), kBytes);
    EXPECT_NE(log.find("page /page: the visitor's connection closed before the answer was complete"), std::string::npos)
        << log;
  }
}

// The message list of a big room, through the chat object and the HTTP server.
class LongListTest : public testing::ChatDatabaseTest {
 protected:
  void SetUp() override {
    ChatDatabaseTest::SetUp();
    AddPresentUser(5, "ann");
    AddEvents(1, 3000);
    router_.Add("GET", "/chat", PageHandler(host_, [this](HttpPageContext& page) {
                  core::Vintalk chat;
                  chat.OnStartPage(*page.scripting_context());
                  chat.SetConnectString(connect_string());
                  chat.SetUserName("ann");
                  chat.SetLastMsgNb(-1);
                  // The cap lies above the 3000 events, so the list is not cut short and the row
                  // count below is exact.
                  chat.SetListRowCap(5000);
                  automation::Variant room(1);
                  chat.ShowRoom(room);
                  chat.OnEndPage();
                }));
  }

  testing::RegistryFile no_registry_;
  Router router_;
  PageHost host_;
};

TEST_P(LongListTest, ArrivesChunkedWithTheBytesOfTheWholeAnswer) {
  RunningServer streaming(router_, kThreshold);
  RunningServer whole(router_, kWhole);
  const std::string target = "/chat?QUERY=CHAT_MSG_LIST&ID_ROOM=1";
  const Answer expected = Connection(whole.port()).Fetch(http::verb::get, target);
  const Answer answer = Connection(streaming.port()).Fetch(http::verb::get, target);
  ASSERT_FALSE(answer.error) << answer.error.message();
  EXPECT_EQ(expected.content_length, std::to_string(expected.body.size()));
  // More than 262144 bytes, so the list is well past the point where streaming starts.
  ASSERT_GT(expected.body.size(), 4 * kThreshold);
  size_t rows = 0;
  // Moving one past each match keeps find from returning the same row again.
  for (size_t at = 0; (at = expected.body.find(">m</font>", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 3000u);
  EXPECT_TRUE(answer.chunked);
  EXPECT_EQ(answer.content_length, "");
  EXPECT_EQ(answer.body.size(), expected.body.size());
  EXPECT_TRUE(answer.body == expected.body) << "the bytes differ from the whole answer";
  EXPECT_TRUE(answer.body.ends_with("</BODY>\r\n</HTML>\r\n"));
}

CORVALO_INSTANTIATE_DATABASE_TEST(LongListTest);

}  // namespace
}  // namespace corvalo::server
