// Guards the HTTP server over loopback sockets: keep-alive, routing, limits, timeouts, static files, failing pages,
// stopping, connections per address.
#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "automation/error.h"
#include "db/no_wait.h"
#include "server/http/bounded_worker.h"
#include "server/http/page_runner.h"
#include "server/http/static_files.h"

namespace corvalo::server {
namespace {

using namespace std::chrono_literals;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A blocking client on a raw socket; every wait is bounded by a generous
// receive timeout, so a server that never answers fails the test instead of
// hanging it.
class Client {
 public:
  // `from`: the loopback address to connect from (any of 127.0.0.0/8).
  explicit Client(uint16_t port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (from != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One response; nullopt when the connection ends or times out first.
  // `head`: the answer to a HEAD request, which has no body.
  std::optional<Reply> Read(bool head = false) {
    size_t end;
    while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    Reply reply;
    std::string head_block = in_.substr(0, end);
    size_t line_end = head_block.find("\r\n");
    std::string status_line = head_block.substr(0, line_end);
    if (status_line.size() < 12) return std::nullopt;
    reply.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head_block.size() : line_end + 2;
    while (pos < head_block.size()) {
      size_t next = head_block.find("\r\n", pos);
      if (next == std::string::npos) next = head_block.size();
      std::string line = head_block.substr(pos, next - pos);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t value_start = line.find_first_not_of(' ', colon + 1);
      reply.headers[name] = value_start == std::string::npos ? "" : line.substr(value_start);
      pos = next + 2;
    }
    size_t length =
        head ? 0 : std::stoul(reply.Header("content-length").empty() ? "0" : reply.Header("content-length"));
    while (in_.size() < end + 4 + length) {
      if (!Fill()) return std::nullopt;
    }
    reply.body = in_.substr(end + 4, length);
    in_.erase(0, end + 4 + length);
    return reply;
  }

  // True when the server closes the connection with nothing more sent.
  // Reads until what came holds `text` (true), the connection ends or 10 s
  // pass; what came is kept.
  bool ReadUntil(std::string_view text) {
    while (in_.find(text) == std::string::npos) {
      if (!Fill()) return false;
    }
    return true;
  }
  const std::string& received() const { return in_; }
  // Reads and drops until the server closes (true) or 10 s pass without a byte.
  bool DrainUntilClosed() {
    for (;;) {
      char buffer[16384];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
      in_.append(buffer, static_cast<size_t>(n));
    }
  }

  // Without waiting: false once the server has closed the connection.
  bool StillOpen() {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  bool WaitClosed() {
    if (!in_.empty()) return false;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool Fill() {
    char buffer[16384];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    in_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string in_;
};

std::string Get(std::string_view target, std::string_view extra_headers = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra_headers) + "\r\n";
}

class HttpServerTest : public ::testing::Test {
 protected:
  HttpServerTest() {
    char pattern[] = "/tmp/corvalo-http-XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/images/sub");
    Write(root_ + "/images/smile.gif", std::string("GIF89a\x01\x00\x01\x00\x00\xff", 12));
    Write(root_ + "/images/style.css", "body { color: red }\n");
    Write(root_ + "/images/sub/a.png", "\x89PNG");
    Write(root_ + "/images/.hidden", "hidden");
    for (const char* name :
         {"README", "page.html", "notes.txt", "gif", "smile.gif.bak", "a.JPEG", "b.jpg", "c.svg", "d.ico", "e.webp"}) {
      Write(root_ + "/images/" + name, "content");
    }
    Write(root_ + "/secret.txt", "TOP-SECRET");

    options_.port = 0;
    options_.threads = 2;
    options_.handle_signals = false;
    host_.images_dir = root_ + "/images";

    AddHealthCheck(router_);
    router_.Add("POST", "/form", [](const HttpRequest& q, HttpResponse& r) { r.body = std::to_string(q.body.size()); });
    router_.Add("GET", "/slow", [this](const HttpRequest&, HttpResponse& r) {
      slow_entered_.set_value();
      slow_gate_.wait();
      r.body = "finished";
    });
    router_.Add("POST", "/page", PageHandler(host_, [](HttpPageContext& page) {
                  host::Request& q = page.request();
                  page.response().Write(q.ServerVariable("SCRIPT_NAME") + "|" + q.Value("room") + "|" +
                                        q.Value("text") + "|" + q.ServerVariable("HTTP_USER_AGENT"));
                }));
    router_.Add("GET", "/fail", PageHandler(host_, [](HttpPageContext& page) {
                  page.response().Write("<p>start</p>");
                  automation::RaiseNumbered(1102, "Corvalo.Vintalk", "Cannot open <room> & more");
                }));
    AddStaticFiles(router_, {"/Corvalo/images/", root_ + "/images", "public, max-age=86400"});
    // An answer that stays open: the test pushes into it.
    router_.Add("GET", "/push", [this](const HttpRequest&, HttpResponse& r) {
      r.SetHeader("Content-Type", "text/event-stream");
      r.keep_open = [this](std::shared_ptr<PushStream> stream) {
        stream->OnClose([this] { push_closed_.set_value(); });
        pushed_.set_value(std::move(stream));
      };
    });
  }

  ~HttpServerTest() override {
    if (!released_) slow_release_.set_value();  // never leave a handler waiting
    if (server_) {
      server_->Stop();
      runner_.join();
    }
    std::filesystem::remove_all(root_);
  }

  static void Write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  void Start() {
    server_ = std::make_unique<HttpServer>(options_, router_);
    runner_ = std::thread([this] {
      server_->Run();
      finished_.set_value();
    });
  }

  // Whether Run returned within a generous bound after Stop.
  bool StopAndWait() {
    server_->Stop();
    return finished_future_.wait_for(10s) == std::future_status::ready;
  }

  uint16_t port() const { return server_->port(); }

  std::optional<Reply> Once(const std::string& request, bool head = false) {
    Client client(port());
    if (!client.Send(request)) return std::nullopt;
    return client.Read(head);
  }

  std::string root_;
  HttpServerOptions options_;
  PageHost host_;
  Router router_;
  std::promise<void> slow_entered_;
  std::promise<void> slow_release_;
  std::shared_future<void> slow_gate_ = slow_release_.get_future().share();
  bool released_ = false;
  std::promise<std::shared_ptr<PushStream>> pushed_;
  std::promise<void> push_closed_;
  std::unique_ptr<HttpServer> server_;
  std::thread runner_;
  std::promise<void> finished_;
  std::future<void> finished_future_ = finished_.get_future();
};

TEST_F(HttpServerTest, KeepAliveServesRequestsOnOneConnection) {
  Start();
  ASSERT_NE(port(), 0);
  Client client(port());
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client.Send(Get("/healthz")));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply) << "request " << i;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "ok");
    EXPECT_NE(reply->Header("connection"), "close");
  }
  // Two requests in one packet.
  ASSERT_TRUE(client.Send(Get("/healthz") + Get("/nowhere")));
  std::optional<Reply> first = client.Read();
  std::optional<Reply> second = client.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(second->status, 404);

  // Idle connections hold no thread: with two workers, many idle clients do
  // not keep a new one from being served.
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(idle.back()->Send(Get("/healthz")));
    ASSERT_TRUE(idle.back()->Read());
  }
  std::optional<Reply> fresh = Once(Get("/healthz"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->body, "ok");
}

TEST_F(HttpServerTest, Routing) {
  Start();
  struct Case {
    std::string request;
    int status;
    std::string allow;
  } cases[] = {
      {Get("/healthz"), 200, ""},
      {Get("/healthz?x=1"), 200, ""},
      {Get("/nowhere"), 404, ""},
      {Get("/healthz/"), 404, ""},
      {"POST /healthz HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", 405, "GET, HEAD"},
      {Get("/form"), 405, "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::optional<Reply> reply = Once(c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Header("allow"), c.allow);
  }
  std::optional<Reply> head = Once("HEAD /healthz HTTP/1.1\r\nHost: t\r\n\r\n", true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("content-length"), "2");
}

TEST_F(HttpServerTest, LimitsAreAnswered) {
  Start();
  auto post = [](size_t size) {
    return "POST /form HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(size) +
           "\r\n\r\n" + std::string(size, 'b');
  };
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {post(64 * 1024), 200},
      {post(65 * 1024), 413},
      {Get("/healthz", "X-Fill: " + std::string(9 * 1024, 'h') + "\r\n"), 431},
      {Get("/healthz", "X-Fill: " + std::string(7 * 1024, 'h') + "\r\n"), 200},
      {"NOT HTTP AT ALL\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Client client(port());
    ASSERT_TRUE(client.Send(c.request));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 200) continue;
    EXPECT_EQ(reply->Header("connection"), "close");
    EXPECT_TRUE(client.WaitClosed());
  }
  // A client still sending a large body reads the 413 rather than a reset.
  Client large(port());
  ASSERT_TRUE(large.Send(post(512 * 1024)));
  std::optional<Reply> refused = large.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);

  // A chunked body over the limit is caught as it arrives.
  Client chunked(port());
  ASSERT_TRUE(chunked.Send("POST /form HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::string chunk = std::string("8000\r\n") + std::string(0x8000, 'c') + "\r\n";
  ASSERT_TRUE(chunked.Send(chunk + chunk + chunk));
  std::optional<Reply> reply = chunked.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
}

// Framing the server cannot be sure of is refused, and the connection closes:
// bytes after such a header could be read as a request of their own.
TEST_F(HttpServerTest, DoubtfulFramingIsRefused) {
  Start();
  const std::string smuggled = Get("/healthz");
  auto post = [](std::string_view version, std::string_view headers, std::string_view body) {
    return "POST /form HTTP/" + std::string(version) + "\r\n" + std::string(headers) + "\r\n" + std::string(body);
  };
  struct Case {
    const char* why;
    std::string request;
    int status;  // 200: served, and the connection stays open
  } cases[] = {
      {"identity is not chunked", post("1.1", "Host: t\r\nTransfer-Encoding: identity\r\n", smuggled), 400},
      {"gzip alone", post("1.1", "Host: t\r\nTransfer-Encoding: gzip\r\n", smuggled), 400},
      {"a lookalike of chunked", post("1.1", "Host: t\r\nTransfer-Encoding: xchunked\r\n", smuggled), 400},
      {"chunked not last", post("1.1", "Host: t\r\nTransfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n" + smuggled), 400},
      {"chunked on HTTP/1.0", post("1.0", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n" + smuggled), 400},
      {"length and chunked",
       post("1.1", "Host: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled), 400},
      {"chunked and length",
       post("1.1", "Host: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n" + smuggled), 400},
      {"gzip and length",
       post("1.1", "Host: t\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n", "abcde" + smuggled), 400},
      {"a coding this server does not decode",
       post("1.1", "Host: t\r\nTransfer-Encoding: gzip, chunked\r\n", "3\r\nabc\r\n0\r\n\r\n" + smuggled), 501},
      {"chunked twice", post("1.1", "Host: t\r\nTransfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + smuggled), 400},
      {"chunked on two lines, then gzip",
       post("1.1", "Host: t\r\nTransfer-Encoding: chunked\r\nX-Between: 1\r\nTransfer-Encoding: gzip\r\n", smuggled),
       400},
      {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n" + smuggled, 400},
      {"two Host lines", "GET /healthz HTTP/1.1\r\nHost: a\r\nAccept: */*\r\nHost: b\r\n\r\n" + smuggled, 400},
      {"a Host that is no host", "GET /healthz HTTP/1.1\r\nHost: a b\r\n\r\n" + smuggled, 400},
      {"a folded header line", "GET /healthz HTTP/1.1\r\nHost: a\r\nX-Long: one\r\n two\r\n\r\n" + smuggled, 400},
      {"a line folded with a tab", "GET /healthz HTTP/1.1\r\nX-Long: one\r\n\ttwo\r\nHost: a\r\n\r\n" + smuggled, 400},
      {"a folded Content-Length", post("1.1", "Host: t\r\nContent-Length:\r\n 5\r\n", "abcde" + smuggled), 400},
      {"a Host folded onto the next line", "GET /healthz HTTP/1.1\r\nHost:\r\n a\r\n\r\n" + smuggled, 400},
      {"a line ending without CR", "GET /healthz HTTP/1.1\nHost: a\n\n", 400},
      {"blanks inside a value", "GET /healthz HTTP/1.1\r\nHost: a\r\nX-A: one \t two\r\n\r\n", 200},
      {"chunked, any case", post("1.1", "Host: t\r\nTransfer-Encoding: Chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"), 200},
      {"HTTP/1.0 needs no Host", "GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200},
      {"an empty Host", "GET /healthz HTTP/1.1\r\nHost:\r\n\r\n", 200},
      {"a Host with a port", "GET /healthz HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Client client(port());
    ASSERT_TRUE(client.Send(c.request));
    std::optional<Reply> reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 200) {
      EXPECT_NE(reply->Header("connection"), "close");
      ASSERT_TRUE(client.Send(Get("/healthz")));
      EXPECT_TRUE(client.Read()) << "the connection stays open";
      continue;
    }
    EXPECT_EQ(reply->Header("connection"), "close");
    EXPECT_TRUE(client.WaitClosed()) << "closed, and no second response";
  }
}

TEST_F(HttpServerTest, StalledRequestGets408) {
  options_.request_timeout = 300ms;
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n"));  // the header never ends
  std::optional<Reply> reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 408);
  EXPECT_TRUE(client.WaitClosed());

  // A body that stops short is the same.
  Client body(port());
  ASSERT_TRUE(body.Send("POST /form HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc"));
  reply = body.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 408);

  // A connection that never sends a byte is closed without an answer.
  Client silent(port());
  EXPECT_TRUE(silent.WaitClosed());
}

TEST_F(HttpServerTest, IdleKeepAliveConnectionCloses) {
  options_.idle_timeout = 300ms;
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send(Get("/healthz")));
  ASSERT_TRUE(client.Read());
  EXPECT_TRUE(client.WaitClosed());
}

// Each step of a request moves the connection's deadline, which the timer
// follows lazily: a deadline moved earlier still ends the connection on
// time, and one moved later never cuts a connection in use.
bool ClosedWithin(Client& client, std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  return client.WaitClosed() && std::chrono::steady_clock::now() - start < bound;
}

TEST_F(HttpServerTest, AnIdleTimeoutShorterThanTheRequestTimeoutHolds) {
  options_.request_timeout = 20s;
  options_.idle_timeout = 300ms;
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send(Get("/healthz")));
  ASSERT_TRUE(client.Read());
  EXPECT_TRUE(ClosedWithin(client, 5s));
}

TEST_F(HttpServerTest, TheRequestTimeoutHoldsOnAKeptAliveConnection) {
  options_.request_timeout = 300ms;
  options_.idle_timeout = 20s;
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send(Get("/healthz")));
  ASSERT_TRUE(client.Read());
  std::this_thread::sleep_for(700ms);  // past the first request's deadline, idle
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Send("GET /healthz HTTP/1.1\r\nHost: t\r\n"));  // the header never ends
  std::optional<Reply> reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 408);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Requests that keep coming, each well within the timeout, outlast it.
  Client busy(port());
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(busy.Send(Get("/healthz"))) << i;
    std::optional<Reply> answer = busy.Read();
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 200) << i;
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(HttpServerTest, StaticFilesStayInTheirFolder) {
  Start();
  std::optional<Reply> gif = Once(Get("/Corvalo/images/smile.gif"));
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->status, 200);
  EXPECT_EQ(gif->Header("content-type"), "image/gif");
  EXPECT_EQ(gif->body, std::string("GIF89a\x01\x00\x01\x00\x00\xff", 12));
  EXPECT_NE(gif->Header("cache-control").find("max-age="), std::string::npos);
  struct Found {
    const char* target;
    const char* type;
  } found[] = {{"/Corvalo/images/sub/a.png", "image/png"}, {"/Corvalo/images/sub/%61.png", "image/png"},
               {"/Corvalo/images/a.JPEG", "image/jpeg"},   {"/Corvalo/images/b.jpg", "image/jpeg"},
               {"/Corvalo/images/c.svg", "image/svg+xml"}, {"/Corvalo/images/d.ico", "image/x-icon"},
               {"/Corvalo/images/e.webp", "image/webp"}};
  for (const Found& f : found) {
    SCOPED_TRACE(f.target);
    std::optional<Reply> reply = Once(Get(f.target));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("content-type"), f.type);
  }
  for (const char* target :
       {"/Corvalo/images/../secret.txt", "/Corvalo/images/%2e%2e/secret.txt", "/Corvalo/images/%2E%2E%2Fsecret.txt",
        "/Corvalo/images/sub/..%2F..%2Fsecret.txt", "/Corvalo/images/sub/../../secret.txt",
        "/Corvalo/images/..%5Csecret.txt", "/Corvalo/images/%00../secret.txt", "/Corvalo/images/",
        "/Corvalo/images/sub", "/Corvalo/images/sub/", "/Corvalo/images/.hidden", "/Corvalo/images/missing.gif",
        "/Corvalo/images//etc/passwd",
        // Only pictures are served from the images folder.
        "/Corvalo/images/README", "/Corvalo/images/style.css", "/Corvalo/images/page.html", "/Corvalo/images/notes.txt",
        "/Corvalo/images/gif", "/Corvalo/images/smile.gif.bak", "/Corvalo/images/smile.gif%00.txt"}) {
    SCOPED_TRACE(target);
    std::optional<Reply> reply = Once(Get(target));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body.find("TOP-SECRET"), std::string::npos);
    EXPECT_EQ(reply->body.find("sub"), std::string::npos) << "no listing";
  }
}

TEST_F(HttpServerTest, PageSeesQueryFormAndHeaders) {
  Start();
  std::string body = "text=hello+%3Cworld%3E&room=9";
  std::optional<Reply> reply = Once(
      "POST /page?ROOM=3 HTTP/1.1\r\nHost: t\r\nUser-Agent: Mozilla/4.0 (MSIE 6.0)\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "/page|3|hello <world>|Mozilla/4.0 (MSIE 6.0)");
  EXPECT_EQ(reply->Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply->Header("cache-control"), "no-store");
}

TEST_F(HttpServerTest, FailingPageAnswers500WithTheEncodedError) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send(Get("/fail")));
  std::optional<Reply> reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_TRUE(reply->body.starts_with("<p>start</p>")) << reply->body;
  EXPECT_NE(reply->body.find("0x8004044E"), std::string::npos) << reply->body;
  EXPECT_NE(reply->body.find("Corvalo.Vintalk"), std::string::npos) << reply->body;
  EXPECT_NE(reply->body.find("Cannot open &lt;room&gt; &amp; more (Error 1102)"), std::string::npos) << reply->body;
  // The connection survives a failed page.
  ASSERT_TRUE(client.Send(Get("/healthz")));
  reply = client.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST_F(HttpServerTest, AccessLogLeavesOutCookiesAndQueries) {
  options_.access_log = true;
  Start();
  ::testing::internal::CaptureStderr();
  std::optional<Reply> reply = Once(Get("/healthz?token=QUERY-TOKEN", "Cookie: corvalo_session=COOKIE-VALUE\r\n"));
  ASSERT_TRUE(reply);
  ASSERT_TRUE(StopAndWait());  // every line is written once Run has returned
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("GET /healthz 200 2"), std::string::npos) << log;
  EXPECT_EQ(log.find("QUERY-TOKEN"), std::string::npos) << log;
  EXPECT_EQ(log.find("COOKIE-VALUE"), std::string::npos) << log;
}

TEST_F(HttpServerTest, StopLetsTheRequestUnderWayFinish) {
  options_.threads = 3;
  Start();
  Client idle(port());
  ASSERT_TRUE(idle.Send(Get("/healthz")));
  ASSERT_TRUE(idle.Read());

  Client slow(port());
  ASSERT_TRUE(slow.Send(Get("/slow")));
  ASSERT_EQ(slow_entered_.get_future().wait_for(10s), std::future_status::ready);
  server_->Stop();

  EXPECT_TRUE(idle.WaitClosed()) << "an idle connection closes at once";
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    Client probe(port());
    refused = !probe.connected();
    if (!refused) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(refused) << "the listener closes";
  EXPECT_NE(finished_future_.wait_for(100ms), std::future_status::ready) << "Run waits for the request under way";

  slow_release_.set_value();
  released_ = true;
  std::optional<Reply> reply = slow.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "finished");
  EXPECT_EQ(reply->Header("connection"), "close");
  EXPECT_EQ(finished_future_.wait_for(10s), std::future_status::ready);
}

TEST_F(HttpServerTest, HealthAndImagesAnswerWhileEveryPageThreadIsBusy) {
  options_.threads = 1;
  options_.page_threads = 1;
  Start();
  Client slow(port());
  ASSERT_TRUE(slow.Send(Get("/slow")));
  ASSERT_EQ(slow_entered_.get_future().wait_for(10s), std::future_status::ready);
  // The one page thread is held; the network thread still serves these.
  for (const char* path : {"/healthz", "/Corvalo/images/smile.gif", "/nowhere"}) {
    SCOPED_TRACE(path);
    std::optional<Reply> reply = Once(Get(path));
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->status, 0);
  }
  slow_release_.set_value();
  released_ = true;
  std::optional<Reply> reply = slow.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "finished");
}

// An inline-first handler answers on the network thread while every page
// thread is held, unless it needs the database: then its attempt is dropped
// (nothing of it reaches the client) and it runs again on a page thread once
// one is free. A request its TryInline refuses goes to a page thread at once.
TEST_F(HttpServerTest, InlineFirstHandlersRunAgainOnAPageThreadWhenTheyWouldWait) {
  options_.threads = 1;
  options_.page_threads = 1;
  std::atomic<int> attempts{0};
  router_.Add(
      "GET", "/beat",
      [&attempts](const HttpRequest& q, HttpResponse& r) {
        ++attempts;
        const bool inline_attempt = db::NoWaitScope::Active();
        r.body = std::string(inline_attempt ? "inline" : "page") + " " + std::string(q.query);
        r.SetHeader("X-Attempt", inline_attempt ? "inline" : "page");
        if (q.query == "db") db::ThrowIfWaitForbidden();  // as opening a connection does
      },
      Router::Execution::kInlineFirst, [](const HttpRequest& q) { return q.query != "skip"; });
  Start();
  Client slow(port());
  ASSERT_TRUE(slow.Send(Get("/slow")));
  ASSERT_EQ(slow_entered_.get_future().wait_for(10s), std::future_status::ready);

  std::optional<Reply> held = Once(Get("/beat?memory"));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "inline memory");

  Client needs_db(port());
  Client refused(port());
  ASSERT_TRUE(needs_db.Send(Get("/beat?db")));
  ASSERT_TRUE(refused.Send(Get("/beat?skip")));
  // Both wait for the one page thread.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(attempts.load(), 2);  // "memory", and the inline attempt of "db"
  slow_release_.set_value();
  released_ = true;
  ASSERT_TRUE(slow.Read());
  std::optional<Reply> from_page = needs_db.Read();
  ASSERT_TRUE(from_page);
  EXPECT_EQ(from_page->status, 200);
  EXPECT_EQ(from_page->body, "page db");
  EXPECT_EQ(from_page->Header("x-attempt"), "page");  // no header of the dropped attempt
  std::optional<Reply> skipped = refused.Read();
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->body, "page skip");
  EXPECT_EQ(attempts.load(), 4);
}

// A request whose client left while it waited for a page thread is not run:
// a backlog does not grow with the retries of visitors who gave up.
// A handler that moves to a worker runs again there, and the one page
// thread takes the next request while the moved one still runs.
TEST_F(HttpServerTest, AHandlerMovedToAWorkerFreesItsPageThread) {
  options_.page_threads = 1;
  BoundedWorker worker(1, 0);
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<int> runs{0};
  router_.Add("GET", "/moved", [&](const HttpRequest&, HttpResponse& r) {
    ++runs;
    if (!worker.OnWorkerThread()) {
      std::optional<BoundedWorker::Place> place = worker.Reserve();
      if (!place) return SetStatusPage(r, 429);
      throw MoveToWorker{std::make_shared<BoundedWorker::Place>(std::move(*place))};
    }
    entered.set_value();
    release.get_future().wait();
    r.body = "moved";
  });
  Start();
  Client moved(port());
  ASSERT_TRUE(moved.Send(Get("/moved")));
  entered.get_future().wait();
  std::optional<Reply> page = Once("POST /form HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc");
  ASSERT_TRUE(page) << "the page thread is free";
  EXPECT_EQ(page->body, "3");
  std::optional<Reply> busy = Once(Get("/moved"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 429) << "the worker's one place is taken";
  release.set_value();
  std::optional<Reply> reply = moved.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "moved");
  EXPECT_EQ(runs.load(), 3) << "twice for the moved one, once for the refused one";
}

TEST_F(HttpServerTest, ARequestWhoseClientLeftWhileItWaitedIsNotRun) {
  options_.threads = 1;
  options_.page_threads = 1;
  std::atomic<int> runs{0};
  router_.Add("GET", "/count", [&runs](const HttpRequest&, HttpResponse& r) { r.body = std::to_string(++runs); });
  Start();
  Client slow(port());
  ASSERT_TRUE(slow.Send(Get("/slow")));
  ASSERT_EQ(slow_entered_.get_future().wait_for(10s), std::future_status::ready);
  {
    Client gone(port());
    ASSERT_TRUE(gone.Send(Get("/count")));
    std::this_thread::sleep_for(100ms);  // queued behind /slow
  }                                      // closed before a page thread was free
  Client stays(port());
  ASSERT_TRUE(stays.Send(Get("/count")));
  std::this_thread::sleep_for(100ms);
  slow_release_.set_value();
  released_ = true;
  ASSERT_TRUE(slow.Read());
  std::optional<Reply> reply = stays.Read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "1");  // the one that waited was the only one run
  EXPECT_EQ(runs.load(), 1);
}

// One client holding many sockets: beyond the limit its new connections are
// closed at once, while other addresses, and a trusted proxy that carries
// many visitors, are served; a freed place can be taken again.
TEST_F(HttpServerTest, ConnectionsBeyondTheLimitOfOneAddressAreClosed) {
  options_.connections_per_address = 4;
  options_.unlimited_peers = *TrustedProxies::Parse("127.0.0.3");
  Start();
  auto served = [](Client& client) {
    if (!client.Send(Get("/healthz"))) return false;
    std::optional<Reply> reply = client.Read();
    return reply && reply->status == 200 && reply->body == "ok";
  };

  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Client>(port(), "127.0.0.2"));
    ASSERT_TRUE(held.back()->connected());
    ASSERT_TRUE(served(*held.back())) << "connection " << i << " is within the limit";
  }
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    Client over(port(), "127.0.0.2");
    ASSERT_TRUE(over.connected());  // the kernel completes the handshake
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(over.WaitClosed()) << "attempt " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "closed at once, not after a time-out";
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("127.0.0.2 holds 4 connections"), std::string::npos) << log;
  EXPECT_EQ(log.find("127.0.0.2 holds 4", log.find("127.0.0.2 holds 4") + 1), std::string::npos)
      << "one line for a run of refusals: " << log;

  Client other(port(), "127.0.0.1");
  EXPECT_TRUE(served(other)) << "another address is not held back";
  std::vector<std::unique_ptr<Client>> proxied;
  for (int i = 0; i < 6; ++i) {
    proxied.push_back(std::make_unique<Client>(port(), "127.0.0.3"));
    EXPECT_TRUE(served(*proxied.back())) << "trusted proxy connection " << i;
  }
  for (auto& client : held) EXPECT_TRUE(served(*client)) << "the held connections still work";

  // The server learns of a closed connection when it reads its end.
  held.pop_back();
  bool again = false;
  for (int i = 0; i < 100 && !again; ++i) {
    Client retry(port(), "127.0.0.2");
    again = served(retry);
    if (!again) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again) << "a freed place is taken again";
}

// At the ceiling the oldest connection that has nothing under way makes
// room; with none such a new connection is closed at accept, one log line for
// the run of them; when one is idle again it makes room again.
TEST_F(HttpServerTest, AtTheCeilingTheOldestIdleConnectionMakesRoom) {
  options_.max_connections = 6;
  Start();
  ASSERT_EQ(server_->connection_ceiling(), 6u);
  ConnectionCounts& counts = ServerConnections();
  auto open_now = [&](int64_t wanted) {
    for (int i = 0; i < 500 && counts.open.load() != wanted; ++i) std::this_thread::sleep_for(5ms);
    return counts.open.load() == wanted;
  };
  auto served = [](Client& client) {
    if (!client.Send(Get("/healthz"))) return false;
    std::optional<Reply> reply = client.Read();
    return reply && reply->status == 200 && reply->body == "ok";
  };
  const int64_t before = counts.open.load();

  // Six quiet ones: two kept alive after a request, four that sent nothing.
  std::vector<std::unique_ptr<Client>> quiet;
  for (int i = 0; i < 6; ++i) {
    quiet.push_back(std::make_unique<Client>(port()));
    if (i < 2) {
      ASSERT_TRUE(served(*quiet.back()));
    }
    ASSERT_TRUE(open_now(before + i + 1));
  }
  std::vector<std::unique_ptr<Client>> health;  // kept open, so each takes a place
  for (int i = 0; i < 3; ++i) {
    health.push_back(std::make_unique<Client>(port()));
    EXPECT_TRUE(served(*health.back())) << "the health check " << i << " is answered at the ceiling";
    EXPECT_TRUE(quiet[static_cast<size_t>(i)]->WaitClosed()) << "the oldest quiet connection, " << i << ", made room";
  }
  for (size_t i = 3; i < quiet.size(); ++i) EXPECT_TRUE(served(*quiet[i])) << "the newer ones stay, " << i;
  quiet.clear();
  health.clear();
  ASSERT_TRUE(open_now(before));

  // Every place taken by a request under way (begun, not complete).
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 6; ++i) {
    busy.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(busy.back()->Send("GET /healthz HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(open_now(before + 6));
  std::this_thread::sleep_for(100ms);  // their first bytes read
  const uint64_t refused = counts.refused_ceiling.load();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    Client over(port());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(over.WaitClosed()) << "attempt " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "closed at accept";
  }
  EXPECT_EQ(counts.refused_ceiling.load(), refused + 3);
  // One request ends and its connection is idle: it makes room for the next.
  ASSERT_TRUE(busy[0]->Send("Host: t\r\n\r\n"));
  ASSERT_TRUE(busy[0]->Read());
  std::this_thread::sleep_for(100ms);
  Client late(port());
  EXPECT_TRUE(served(late));
  EXPECT_TRUE(busy[0]->WaitClosed());
  const std::string log = ::testing::internal::GetCapturedStderr();
  const size_t first = log.find("its ceiling");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("its ceiling", first + 1), std::string::npos) << "one line for the run: " << log;
  EXPECT_NE(log.find("after 3 were closed at the connection ceiling"), std::string::npos) << log;
  for (size_t i = 1; i < busy.size(); ++i) {
    ASSERT_TRUE(busy[i]->Send("Host: t\r\n\r\n"));
    EXPECT_TRUE(busy[i]->Read()) << "the requests under way were kept";
  }
}

// Above three quarters of the ceiling a quiet connection closes after the
// crowded idle timeout; at the share the idle timeout holds. An open answer
// and a request under way are never quiet, however long they last.
TEST_F(HttpServerTest, NearTheCeilingQuietConnectionsCloseSooner) {
  options_.max_connections = 8;  // crowded above 6
  options_.crowded_idle_timeout = 200ms;
  Start();
  ConnectionCounts& counts = ServerConnections();
  auto served = [](Client& client) {
    if (!client.Send(Get("/healthz"))) return false;
    std::optional<Reply> reply = client.Read();
    return reply && reply->status == 200;
  };
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(served(*idle.back()));
  }
  std::this_thread::sleep_for(800ms);
  for (size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->StillOpen()) << "at the share, " << i;

  // Two more, neither quiet: above the share.
  const uint64_t crowded_before = counts.closed_crowded.load();
  Client streaming(port());
  ASSERT_TRUE(streaming.Send(Get("/push")));
  auto future = pushed_.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  std::shared_ptr<PushStream> stream = future.get();
  Client begun(port());
  ASSERT_TRUE(begun.Send("GET /healthz HTTP/1.1\r\n"));
  for (size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->WaitClosed()) << "above the share, " << i;
  EXPECT_EQ(counts.closed_crowded.load(), crowded_before + 6);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(stream->Push(std::make_shared<const std::string>("data: still\n\n")));
  EXPECT_TRUE(streaming.ReadUntil("data: still\n\n")) << "the open answer stays";
  ASSERT_TRUE(begun.Send("Host: t\r\n\r\n"));
  EXPECT_TRUE(begun.Read()) << "the request under way stays";

  // Below the share again: a quiet connection keeps the idle timeout.
  Client later(port());
  ASSERT_TRUE(served(later));
  std::this_thread::sleep_for(800ms);
  EXPECT_TRUE(later.StillOpen());
  EXPECT_TRUE(served(later));
  stream->End();
}

// At the ceiling, connections that end while a new one looks for room to
// make (their last reference let go by another thread) leave the server
// serving: with many clients coming and going it must still answer.
TEST_F(HttpServerTest, AtTheCeilingConnectionsEndingMeanwhileLeaveTheServerServing) {
  options_.max_connections = 3;
  options_.threads = 4;
  Start();
  std::atomic<bool> stopped{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 1500 && !stopped.load(); ++i) {
        Client client(port());
        if ((i + t) % 3 == 0) continue;  // connects and goes without a word
        if (!client.Send(Get("/healthz"))) continue;
        const auto began = std::chrono::steady_clock::now();
        // Closed at accept at the ceiling is an answer too; ten seconds of
        // silence is a server that stopped.
        if (!client.Read() && std::chrono::steady_clock::now() - began > 5s) stopped = true;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_FALSE(stopped.load()) << "a client waited in vain: the server stopped accepting or answering";
  std::optional<Reply> reply = Once(Get("/healthz"));
  ASSERT_TRUE(reply.has_value()) << "the server no longer answers";
  EXPECT_EQ(reply->status, 200);
}

// At the ceiling each new connection closes an idle one, whose descriptor
// goes a moment later on its own thread: the closes under way at once are
// bounded by half the reserve, so the connections held, closed or not yet,
// stay inside the descriptors the ceiling was made under.
TEST_F(HttpServerTest, ClosesMadeAtTheCeilingStayInsideTheReserve) {
  options_.max_connections = 8;
  options_.descriptor_reserve = 2;  // one close under way at a time
  options_.connections_per_address = 0;
  options_.threads = 2;
  Start();
  ConnectionCounts& counts = ServerConnections();
  const int64_t before = counts.open.load();
  std::atomic<bool> done{false};
  std::atomic<int64_t> most{0};
  std::thread sampler([&] {
    while (!done.load()) {
      const int64_t now = counts.open.load() - before;
      if (now > most.load()) most.store(now);
    }
  });
  // Requests keep the network threads busy, so the closes queue behind them.
  std::vector<std::thread> askers;
  for (int t = 0; t < 8; ++t) {
    askers.emplace_back([&] {
      while (!done.load()) {
        Client client(port());
        for (int i = 0; i < 50 && client.Send(Get("/healthz")) && client.Read(); ++i) {
        }
      }
    });
  }
  std::vector<std::thread> clients;
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&] {
      std::vector<std::unique_ptr<Client>> held;  // idle: each new one makes room
      for (int i = 0; i < 400; ++i) {
        held.push_back(std::make_unique<Client>(port()));
        if (held.size() > 4) held.erase(held.begin());
      }
    });
  }
  for (auto& client : clients) client.join();
  done = true;
  for (auto& asker : askers) asker.join();
  sampler.join();
  EXPECT_LE(most.load(), 8 + 1) << "connections held beyond the ceiling and half the reserve";
  std::optional<Reply> reply = Once(Get("/healthz"));
  ASSERT_TRUE(reply.has_value()) << "the server no longer answers";
  EXPECT_EQ(reply->status, 200);
}

// Out of descriptors (a limit lowered under the server's feet), each waiting
// connection is taken with the spare descriptor and closed, one log line for
// the run; accept goes on, and serves again once descriptors are free.
TEST_F(HttpServerTest, WithNoDescriptorLeftWaitingConnectionsAreClosedAndAcceptGoesOn) {
  Start();
  ConnectionCounts& counts = ServerConnections();
  const int64_t idle = counts.open.load();
  ASSERT_TRUE(Once(Get("/healthz")));
  // Its descriptor is given back before the limit is lowered, or the next
  // connection would take it.
  for (int i = 0; i < 500 && counts.open.load() != idle; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(counts.open.load(), idle);
  const uint64_t refused = counts.refused_descriptors.load();
  // Made now, connected once no descriptor is left: a connect takes none.
  std::vector<int> sockets;
  for (int i = 0; i < 4; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  timeval timeout{5, 0};
  for (int fd : sockets) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::testing::internal::CaptureStderr();
  // A new descriptor takes the lowest free number, refused from the limit
  // up: the lowest free number as the limit leaves none to take.
  const int lowest_free = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit none = before;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port());
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  int closed = 0;
  for (int fd : sockets) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    closed += n == 0 || (n < 0 && errno == ECONNRESET) ? 1 : 0;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  for (int fd : sockets) ::close(fd);
  EXPECT_EQ(closed, 4) << "each closed at once, not left waiting";
  EXPECT_EQ(counts.refused_descriptors.load(), refused + 4);
  std::optional<Reply> again = Once(Get("/healthz"));
  ASSERT_TRUE(again) << "served again";
  EXPECT_EQ(again->body, "ok");
  const std::string log = ::testing::internal::GetCapturedStderr();
  const size_t first = log.find("no descriptor left");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("no descriptor left", first + 1), std::string::npos) << "one line for the run: " << log;
  EXPECT_NE(log.find("free again after 4 connection(s)"), std::string::npos) << log;
}

// The host's own headers go on every answer, a page's, an image's and an
// error's, unless the handler set its own.
TEST_F(HttpServerTest, AnswerHeadersGoOnEveryAnswer) {
  options_.answer_headers = {{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "private"}};
  Start();
  struct Case {
    std::string request;
    int status;
    const char* cache_control;
  } cases[] = {
      {Get("/healthz"), 200, "no-store"},
      {Get("/Corvalo/images/smile.gif"), 200, "public, max-age=86400"},
      {Get("/nowhere"), 404, "no-store"},
      {"POST /page HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", 200, "no-store"},
      {"GET /healthz HTTP/1.1\r\nHost: a b\r\n\r\n", 400, "no-store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::optional<Reply> reply = Once(c.request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply->Header("cache-control"), c.cache_control) << "the handler's own wins";
  }
}

TEST_F(HttpServerTest, SigtermStops) {
  options_.handle_signals = true;
  Start();
  ASSERT_TRUE(Once(Get("/healthz")));
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(finished_future_.wait_for(10s), std::future_status::ready);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("SIGTERM"), std::string::npos);
}

TEST_F(HttpServerTest, BusyPortIsAClearError) {
  Start();
  HttpServerOptions same = options_;
  same.port = port();
  try {
    HttpServer second(same, router_);
    ADD_FAILURE() << "bound twice";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port())), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace corvalo::server

namespace corvalo::server {
namespace {

// An open answer: what is pushed arrives chunked while the handler is long
// gone, and End finishes it properly.
TEST_F(HttpServerTest, AnOpenAnswerCarriesWhatIsPushedUntilItEnds) {
  Start();
  Client client(port());
  ASSERT_TRUE(client.Send(Get("/push")));
  auto future = pushed_.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  std::shared_ptr<PushStream> stream = future.get();
  EXPECT_TRUE(stream->Push(std::make_shared<const std::string>("data: one\n\n")));
  ASSERT_TRUE(client.ReadUntil("data: one\n\n")) << client.received();
  EXPECT_NE(client.received().find("Transfer-Encoding: chunked"), std::string::npos) << client.received();
  EXPECT_NE(client.received().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_TRUE(stream->Push(std::make_shared<const std::string>("data: two\n\n")));
  stream->End();
  EXPECT_TRUE(client.DrainUntilClosed());
  EXPECT_NE(client.received().find("data: two\n\n\r\n0\r\n\r\n"), std::string::npos) << client.received();
  EXPECT_EQ(push_closed_.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(stream->closed());
  EXPECT_FALSE(stream->Push(std::make_shared<const std::string>("late"))) << "nothing is queued after the close";
}

// How an open answer ends otherwise: the client leaves, the client takes
// nothing (it is dropped once push_limit bytes wait), the server stops.
TEST_F(HttpServerTest, AnOpenAnswerEndsWithItsClientOrTheStop) {
  options_.push_limit = 256 * 1024;
  for (const char* how : {"the client leaves", "the client reads nothing", "the server stops"}) {
    SCOPED_TRACE(how);
    pushed_ = {};
    push_closed_ = {};
    if (!server_) Start();
    auto client = std::make_unique<Client>(port());
    ASSERT_TRUE(client->Send(Get("/push")));
    auto future = pushed_.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    std::shared_ptr<PushStream> stream = future.get();
    const std::string how_text = how;
    if (how_text == "the client leaves") {
      client.reset();
    } else if (how_text == "the client reads nothing") {
      // Far more than the socket buffers hold, pushed faster than anyone reads.
      const auto piece = std::make_shared<const std::string>(64 * 1024, 'x');
      for (int k = 0; k < 4096 && stream->Push(piece); ++k) std::this_thread::sleep_for(1ms);
    } else {
      ASSERT_TRUE(stream->Push(std::make_shared<const std::string>("data: before the stop\n\n")));
      ASSERT_TRUE(client->ReadUntil("before the stop"));
      server_->Stop();
      EXPECT_TRUE(client->DrainUntilClosed());
      EXPECT_NE(client->received().find("0\r\n\r\n"), std::string::npos) << "the stop ends the answer properly";
      EXPECT_EQ(finished_future_.wait_for(5s), std::future_status::ready) << "an open stream does not hold the stop";
    }
    EXPECT_EQ(push_closed_.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(stream->closed());
  }
  runner_.join();
  server_.reset();
}

}  // namespace
}  // namespace corvalo::server
