#include "server/http/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// GCC reports -Wnull-dereference from inside Asio's scheduler once it is
// inlined here, in spite of the system-header rule; the code is Asio's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#pragma GCC diagnostic pop

#include "automation/ascii.h"
#include "automation/mutex.h"
#include "db/no_wait.h"
#include "server/http/bounded_worker.h"
#include "server/http/http_message.h"
#include "server/http/log.h"
#include "server/http/page_runner.h"

namespace corvalo::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// After an error answer the client may still be sending (the rest of a body
// too large); reading it for a moment lets the answer arrive instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr size_t kLingerBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kAcceptRetry{100};
// How often a page thread waiting for a write checks that the loop still runs.
constexpr std::chrono::milliseconds kStreamPoll{200};

std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

// Room for one pending operation, kept in its connection. An idle
// connection re-arms its waits at every beat; allocated on their own, those
// small blocks would land in the holes the requests' buffers leave and keep
// whole pages resident after the load falls. A second operation of the same
// kind while one is pending (a timer reset before its cancelled wait has
// completed) takes the heap. The block may be given back on another thread
// than the one that took it.
class OperationMemory {
 public:
  void* Allocate(size_t size) {
    if (size <= sizeof storage_ && !used_.exchange(true, std::memory_order_acquire)) return storage_;
    return ::operator new(size);
  }
  void Deallocate(void* pointer) {
    if (pointer == storage_) return used_.store(false, std::memory_order_release);
    ::operator delete(pointer);
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[192];
  std::atomic<bool> used_{false};
};

template <class T>
class OperationAllocator {
 public:
  using value_type = T;
  explicit OperationAllocator(OperationMemory& memory) : memory_(&memory) {}
  template <class U>
  OperationAllocator(const OperationAllocator<U>& other) : memory_(other.memory_) {}  // NOLINT: as allocators do
  T* allocate(size_t n) { return static_cast<T*>(memory_->Allocate(n * sizeof(T))); }
  void deallocate(T* pointer, size_t) { memory_->Deallocate(pointer); }
  template <class U>
  bool operator==(const OperationAllocator<U>& other) const {
    return memory_ == other.memory_;
  }
  template <class U>
  bool operator!=(const OperationAllocator<U>& other) const {
    return memory_ != other.memory_;
  }

 private:
  template <class U>
  friend class OperationAllocator;
  OperationMemory* memory_;
};

// A completion handler whose operation is allocated in `memory`.
template <class Handler>
class InMemory {
 public:
  using allocator_type = OperationAllocator<Handler>;
  InMemory(OperationMemory& memory, Handler handler) : memory_(&memory), handler_(std::move(handler)) {}
  allocator_type get_allocator() const noexcept { return allocator_type(*memory_); }
  template <class... Args>
  void operator()(Args&&... args) {
    handler_(std::forward<Args>(args)...);
  }

 private:
  OperationMemory* memory_;
  Handler handler_;
};

// Whether a Host value has the shape of host[:port]: no blank, no control
// character, nothing a name, an address or a port cannot hold.
bool IsHostValue(std::string_view value) {
  static constexpr std::string_view kAllowed = "-._~%!$&'()*+,;=:[]";
  for (char c : value) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Why a request header leaves its framing or its target in doubt, with the
// status that answers it; nullopt when it is sound. Checked before the body
// is read: what follows a doubtful header could be taken for a request of
// its own.
struct Refusal {
  int status;
  std::string why;
};
std::optional<Refusal> CheckHeader(const http::request_parser<http::string_body>::value_type& message) {
  size_t hosts = 0;
  std::vector<std::string_view> codings;  // of every Transfer-Encoding line, in order
  for (const auto& field : message) {
    if (field.name() == http::field::host) {
      if (++hosts > 1) return Refusal{400, "more than one Host"};
      if (!IsHostValue(View(field.value()))) return Refusal{400, "a Host that is no host"};
    } else if (field.name() == http::field::transfer_encoding) {
      std::string_view list = View(field.value());
      while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view coding = automation::TrimBlanks(list.substr(0, comma));
        if (!coding.empty()) codings.push_back(coding);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    }
  }
  if (hosts == 0 && message.version() >= 11) return Refusal{400, "HTTP/1.1 without Host"};
  if (codings.empty()) return std::nullopt;
  if (message.version() < 11) return Refusal{400, "Transfer-Encoding on HTTP/1.0"};
  if (message.count(http::field::content_length) > 0) return Refusal{400, "both Transfer-Encoding and Content-Length"};
  for (size_t k = 0; k < codings.size(); ++k) {
    const bool last = k + 1 == codings.size();
    if (EqualsIgnoringCase(codings[k], "chunked") != last) {
      return Refusal{400, "chunked is not the last transfer coding, or not the only chunked one"};
    }
  }
  // Only chunked is decoded; a body in another coding would reach the page
  // still encoded.
  if (codings.size() > 1) return Refusal{501, "a transfer coding other than chunked"};
  return std::nullopt;
}

// Whether a header block (its lines, each ending in CRLF) folds a line onto
// the next: a line that starts with a blank continues the one above, which
// the parser would join silently (RFC 9112 lets a server refuse it).
bool HasObsoleteFold(std::string_view block) {
  for (size_t at = block.find("\r\n"); at != std::string_view::npos; at = block.find("\r\n", at + 2)) {
    if (at + 2 < block.size() && (block[at + 2] == ' ' || block[at + 2] == '\t')) return true;
  }
  return false;
}

// The most connections the server takes: under the soft descriptor limit by
// `reserve`, and no more than `wanted` (0: no wish of its own). A limit too
// small for the reserve gives half of it to connections.
size_t ConnectionCeiling(size_t wanted, size_t reserve) {
  rlimit limit{};
  size_t descriptors = 1 << 20;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = static_cast<size_t>(limit.rlim_cur);
  }
  size_t ceiling = descriptors > 2 * reserve ? descriptors - reserve : descriptors / 2;
  if (wanted != 0 && wanted < ceiling) ceiling = wanted;
  return ceiling == 0 ? 1 : ceiling;
}

bool IsOutOfDescriptors(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system;
}

// The peer's address as one text per host: an IPv4 peer of an IPv6 listener
// counts with the same peer over IPv4.
std::string PeerKey(const tcp::socket& socket) {
  beast::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return {};
  net::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

class Connection;

// The listening socket, the event loop and the connections.
struct Listener {
  Listener(HttpServerOptions opts, const Router& r);

  ~Listener() {
    if (spare_descriptor >= 0) ::close(spare_descriptor);
  }

  // False, and nothing registered, when the peer `peer` (a PeerKey) already
  // holds connections_per_address connections, or when the server is at its
  // ceiling with no quiet connection to close, or with most_making_room
  // closes already under way; otherwise the oldest quiet one is chosen to
  // make room and returned in `evict`.
  bool Register(const std::shared_ptr<Connection>& connection, const std::string& peer,
                std::shared_ptr<Connection>& evict);
  void Unregister(Connection& connection);
  // On the connection's own thread: it has nothing under way now (MarkQuiet),
  // or has begun a request (MarkBusy).
  void MarkQuiet(Connection& connection);
  void MarkBusy(Connection& connection);
  // Every crowd_check while running: above the crowded share, closes the
  // quiet connections quiet for crowded_idle_timeout.
  void WatchCrowd();
  void DoAccept();
  void OnAccept(beast::error_code ec, tcp::socket socket);
  // Out of descriptors: takes one waiting connection with the spare
  // descriptor and closes it.
  void DropOneWaiting();
  void WaitForSignal();
  void DoStop();

  const HttpServerOptions options;
  const Router& router;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::atomic<bool> cut_off{false};  // the grace ended with requests under way

  // Declared before the event loop: connections still queued in it when it is
  // destroyed unregister themselves here.
  automation::Mutex mutex;
  std::list<std::weak_ptr<Connection>> connections GUARDED_BY(mutex);
  // Open connections per limited peer; an entry goes with its last connection.
  struct PeerCount {
    size_t open = 0;
    bool refusal_logged = false;
  };
  std::unordered_map<std::string, PeerCount> per_peer GUARDED_BY(mutex);
  // The quiet connections, the one quiet the longest first, linked through
  // the connections themselves: every request leaves and rejoins it.
  Connection* quiet_first GUARDED_BY(mutex) = nullptr;
  Connection* quiet_last GUARDED_BY(mutex) = nullptr;
  void LinkQuiet(Connection& connection) REQUIRES(mutex);
  void UnlinkQuiet(Connection& connection) REQUIRES(mutex);
  const size_t ceiling;
  const size_t crowded;  // more open than this: quiet ones close after crowded_idle_timeout
  const Clock::duration crowd_check;
  // A connection chosen to make room keeps its descriptor until its close
  // has run on its own thread, which may wait behind other work; so the
  // closes under way at once are bounded by half the reserve, and the
  // connections, closed or not yet, never hold more descriptors than the
  // ceiling was made under.
  const size_t most_making_room;
  size_t evicting GUARDED_BY(mutex) = 0;            // chosen to make room and not closed yet
  uint64_t ceiling_refusals GUARDED_BY(mutex) = 0;  // of the current run
  // Given up when accept finds no descriptor, so that the waiting connection
  // can be taken and closed; taken again after.
  int spare_descriptor = -1;
  uint64_t descriptor_refusals = 0;  // of the current run; on the strand

  net::io_context ioc;
  net::strand<net::io_context::executor_type> strand;  // acceptor, signals, stop
  tcp::acceptor acceptor;
  net::signal_set signals;
  net::steady_timer accept_retry;
  net::steady_timer grace_timer;
  net::steady_timer crowd_timer;
  // Blocking handlers run here, so a page waiting on the database never holds
  // a network thread. Destroyed before the event loop: no job outlives it.
  net::thread_pool pages;
  uint16_t port = 0;
  bool stopped = false;  // on the strand
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Listener& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()) {
    beast::error_code ec;
    tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (!ec) remote_ = peer.address().to_string();
    socket_.set_option(tcp::no_delay(true), ec);
  }

  ~Connection() {
    if (registered_) server_.Unregister(*this);
  }

  // `counted_peer`: the peer whose count this connection holds, or "".
  void SetEntry(std::list<std::weak_ptr<Connection>>::iterator entry, std::string counted_peer) {
    entry_ = entry;
    counted_peer_ = std::move(counted_peer);
    registered_ = true;
  }

  void Start() {
    net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->BeginReading(); });
  }

  // From any thread, for a connection Register chose to make room: closes it
  // if it still has nothing under way.
  void Evict() {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->Quiet()) return self->Close();
      automation::MutexLock lock(self->server_.mutex);
      self->evicting_ = false;
      --self->server_.evicting;
    });
  }

  // From any thread, for a connection WatchCrowd found quiet for too long:
  // closes it if it has stayed quiet since, its `turn`, and no request has
  // reached its socket (a close would reset it).
  void CloseIfStillQuiet(uint64_t turn) {
    net::post(socket_.get_executor(), [self = shared_from_this(), turn] {
      beast::error_code ec;
      if (!self->Quiet() || self->quiet_turn_ != turn || self->socket_.available(ec) != 0 || ec) return;
      ServerConnections().closed_crowded.fetch_add(1, std::memory_order_relaxed);
      self->Close();
    });
  }

  // From any thread: closes the connection if it waits for a request, or
  // after the response to the one under way; an open stream ends after what
  // it had queued.
  void BeginShutdown() {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      self->shutting_down_ = true;
      if (self->phase_ == Phase::kPushing) return self->EndPush();
      if (self->Quiet()) self->Close();
    });
  }

 private:
  enum class Phase { kIdle, kReading, kHandling, kWriting, kPushing, kLingering, kClosed };

  // The PushStream of an answer kept open. It holds the connection weakly:
  // a stream kept by its user after the close reaches nothing.
  class Pusher : public PushStream {
   public:
    explicit Pusher(std::weak_ptr<Connection> connection) : connection_(std::move(connection)) {}

    bool Push(std::shared_ptr<const std::string> bytes) override {
      if (closed_.load(std::memory_order_acquire)) return false;
      std::shared_ptr<Connection> connection = connection_.lock();
      if (!connection) return false;
      net::post(connection->socket_.get_executor(),
                [connection, bytes = std::move(bytes)]() mutable { connection->QueuePush(std::move(bytes)); });
      return true;
    }

    void End() override {
      if (std::shared_ptr<Connection> connection = connection_.lock()) {
        net::post(connection->socket_.get_executor(), [connection] { connection->EndPush(); });
      }
    }

    bool closed() const override { return closed_.load(std::memory_order_acquire); }

    void OnClose(std::function<void()> on_close) override {
      std::shared_ptr<Connection> connection = connection_.lock();
      // Gone: it closed first, and its close found no callback.
      if (!connection) return on_close();
      net::post(connection->socket_.get_executor(), [connection, on_close = std::move(on_close)]() mutable {
        if (connection->phase_ != Phase::kPushing) return on_close();
        connection->exchange_->push_on_close = std::move(on_close);
      });
    }

    std::atomic<bool> closed_{false};

   private:
    std::weak_ptr<Connection> connection_;
  };

  bool GotBytes() const { return buffer_.size() > 0 || (parser_ && parser_->got_some()); }
  // Nothing under way: an idle keep-alive connection, or one that has sent
  // nothing yet.
  bool Quiet() const { return phase_ == Phase::kIdle || (phase_ == Phase::kReading && !GotBytes()); }

  // Every phase of a request moves the deadline, several times a request.
  // The timer is reset only when it must fire sooner than it is set to; else
  // it checks the deadline when it fires and waits again. Resetting it each
  // time would send a cancelled wait through the event loop, and at times
  // the timer descriptor's change, for every step of every request.
  void ArmTimer(Clock::duration after) {
    deadline_ = Clock::now() + after;
    if (timer_waiting_ && timer_.expiry() <= deadline_) return;
    WaitForDeadline(deadline_);
  }

  void DisarmTimer() { deadline_ = Clock::time_point::max(); }

  void WaitForDeadline(Clock::time_point at) {
    ++timer_generation_;  // a wait it replaces does nothing when it completes
    timer_waiting_ = true;
    timer_.expires_at(at);
    timer_.async_wait(
        InMemory(timer_memory_, [self = shared_from_this(), generation = timer_generation_](beast::error_code ec) {
          if (generation != self->timer_generation_) return;
          self->timer_waiting_ = false;
          if (!ec) self->OnTimerFired();
        }));
  }

  void OnTimerFired() {
    if (deadline_ == Clock::time_point::max()) return;  // disarmed: the next arm starts a wait
    const Clock::time_point now = Clock::now();
    if (now < deadline_) {
      // Waiting no longer than the shortest timeout keeps the next arms
      // from resetting the timer while requests come and go.
      const Clock::duration most =
          std::min<Clock::duration>(server_.options.request_timeout, server_.options.idle_timeout);
      return WaitForDeadline(std::min(deadline_, now + most));
    }
    deadline_ = Clock::time_point::max();
    OnTimeout();
  }

  void OnTimeout() {
    switch (phase_) {
      case Phase::kReading:
        // Cancel the read; its handler answers 408 when a request had begun.
        timed_out_ = true;
        socket_.cancel();
        return;
      case Phase::kHandling:
        return;  // the timer is disarmed while a handler runs
      case Phase::kIdle:
      case Phase::kWriting:
      case Phase::kPushing:  // a write its client did not take in time
      case Phase::kLingering:
      case Phase::kClosed:
        Close();
        return;
    }
  }

  // A new request: on a fresh connection at once, on a kept-alive one when its
  // first byte is there. The request timeout runs from here.
  void BeginReading() {
    if (phase_ == Phase::kClosed) return;
    phase_ = Phase::kReading;
    started_ = Clock::now();
    timed_out_ = false;
    ArmTimer(server_.options.request_timeout);
    if (!exchange_) exchange_ = std::make_unique<Exchange>();
    parser_ = std::make_unique<http::request_parser<http::string_body>>();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.header_limit));
    parser_->body_limit(static_cast<std::uint64_t>(server_.options.body_limit));
    ReadHeaderBytes();
  }

  // Reads until the header block is in buffer_ whole, or the header limit is
  // passed, so that its raw lines are checked before the parser joins folded
  // ones; then parses it.
  void ReadHeaderBytes() {
    const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (!data.empty() && quiet_) {
      quiet_ = false;
      server_.MarkBusy(*this);
    }
    size_t start = 0;
    while (data.substr(start, 2) == "\r\n") start += 2;  // empty lines before a request are ignored
    const size_t end = data.find("\r\n\r\n", start);
    if (end != std::string_view::npos && HasObsoleteFold(data.substr(start, end + 2 - start))) {
      return SendError(400, "a header line folded onto the next (obsolete line folding)");
    }
    // A line that ends without CR is the parser's to refuse, at once.
    const size_t bare = data.find('\n', start);
    const bool bare_line_end = bare != std::string_view::npos && (bare == start || data[bare - 1] != '\r');
    if (end != std::string_view::npos || bare_line_end || data.size() > server_.options.header_limit) {
      http::async_read_header(socket_, buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
      return;
    }
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->OnReadError(ec);
      self->buffer_.commit(n);
      self->ReadHeaderBytes();
    });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    if (std::optional<Refusal> refusal = CheckHeader(parser_->get())) {
      return SendError(refusal->status, refusal->why);
    }
    if (parser_->is_done()) return Handle();
    auto expect = parser_->get()[http::field::expect];
    if (EqualsIgnoringCase(View(expect), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(socket_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code write_ec, size_t) {
                         if (write_ec) return self->OnReadError(write_ec);
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->OnReadError(ec);
      self->Handle();
    });
  }

  void OnReadError(beast::error_code ec) {
    if (phase_ == Phase::kClosed) return;
    if (timed_out_) {
      if (!GotBytes()) return Close();  // a connection that never sent anything
      return SendError(408, "request not complete within the time allowed");
    }
    if (ec == http::error::body_limit) return SendError(413, "request body too large");
    if (ec == http::error::header_limit) return SendError(431, "request header too large");
    bool parse_error = ec.category() == http::make_error_code(http::error::bad_target).category() &&
                       ec != http::error::end_of_stream && ec != http::error::partial_message;
    if (!parse_error) return Close();  // the client went away or the socket failed
    SendError(400, "malformed request (" + ec.message() + ")");
  }

  void Handle() {
    phase_ = Phase::kHandling;
    DisarmTimer();
    const auto& message = parser_->get();
    exchange_->request.method = View(message.method_string());
    exchange_->request.SetTarget(View(message.target()));
    exchange_->request.body = message.body();
    exchange_->request.remote_address = remote_;
    exchange_->method.assign(exchange_->request.method);
    exchange_->path.assign(exchange_->request.path);
    exchange_->request.headers.clear();
    exchange_->request.headers.reserve(static_cast<size_t>(std::distance(message.begin(), message.end())));
    for (const auto& field : message) {
      exchange_->request.headers.push_back({View(field.name_string()), View(field.value())});
    }
    // The access log names the visitor as the trusted proxies report it.
    if (server_.options.access_log)
      exchange_->client = ViewOfClient(exchange_->request, server_.options.unlimited_peers).address;
    const Router::Execution execution = server_.router.ExecutionOf(exchange_->request);
    if (execution == Router::Execution::kInline) {
      HttpResponse response;
      RunHandler(response);
      Finish(std::move(response));
      return;
    }
    if (execution == Router::Execution::kInlineFirst) {
      // Answered from memory without leaving this thread, or not at all.
      HttpResponse response;
      try {
        db::NoWaitScope no_wait;
        RunHandler(response);
        Finish(std::move(response));
        return;
      } catch (const db::WouldWait&) {
      }
    }
    // The work guard keeps the event loop running while no socket operation
    // of this connection is pending.
    PagePool().queued.fetch_add(1, std::memory_order_relaxed);
    net::post(server_.pages, [self = shared_from_this(), work = net::make_work_guard(server_.ioc)]() mutable {
      PagePool().queued.fetch_sub(1, std::memory_order_relaxed);
      // A visitor who gave up while the request waited (a page thread was
      // not free in time) would get nothing of it: its page is not run, so a
      // backlog does not grow with the retries of those who left.
      if (self->PeerClosed()) {
        net::post(self->socket_.get_executor(), [self, work = std::move(work)] { self->Close(); });
        return;
      }
      RunAndAnswer(std::move(self), std::move(work));
    });
  }

  using WorkGuard = net::executor_work_guard<net::io_context::executor_type>;

  // Runs the handler on the calling thread (a page thread, or the worker's
  // that a handler moved to) and hands its answer to the connection.
  //
  // The event loop runs until this thread is done with the connection and
  // its executor: a worker's thread outlives the server (the site owns it),
  // and a strand or a connection let go there after the loop had ended would
  // reach into a listener already torn down.
  static void RunAndAnswer(std::shared_ptr<Connection> self, WorkGuard work) {
    const WorkGuard running = work;  // let go last, when this function ends
    HttpResponse response;
    std::shared_ptr<BoundedWorker::Place> moved_to;
    {
      Streamer stream(self);
      response.stream = &stream;
      try {
        self->RunHandler(response);
      } catch (const MoveToWorker& move) {
        moved_to = move.place;
      }
      response.stream = nullptr;
    }
    if (moved_to) {
      // Its work, a password hash say, is not to hold a page thread: the
      // handler runs again on the worker's thread, and this one is free.
      moved_to->Post([self = std::move(self), work = std::move(work)]() mutable {
        RunAndAnswer(std::move(self), std::move(work));
      });
      return;
    }
    const auto executor = self->socket_.get_executor();
    net::post(executor, [self = std::move(self), response = std::move(response), work = std::move(work)]() mutable {
      if (response.started) return self->EndStream(std::move(response));
      if (response.keep_open) return self->StartPush(std::move(response));
      self->Finish(std::move(response));
    });
  }

  // Whether the client has closed its side (or the connection failed), without
  // reading anything. Asked from the page thread while the connection waits
  // for it, when nothing else uses the socket.
  bool PeerClosed() {
    pollfd ready{};
    ready.fd = socket_.native_handle();
    ready.events = POLLRDHUP;
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // The BodyStream of one handler call. Its calls come from the page thread
  // and wait there for the connection's executor to have written.
  class Streamer : public BodyStream {
   public:
    explicit Streamer(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    size_t threshold() const override { return connection_->server_.options.stream_threshold; }

    bool Start(const HttpResponse& head) override {
      return Wait([&head](Connection& c, Done done) { c.StartStream(head, std::move(done)); });
    }

    bool Send(std::string_view piece) override {
      return Wait([piece](Connection& c, Done done) { c.StreamPiece(piece, std::move(done)); });
    }

   private:
    struct Outcome {
      automation::Mutex mutex;
      automation::CondVar changed;
      std::optional<bool> sent GUARDED_BY(mutex);
    };

    template <typename Step>
    bool Wait(Step step) {
      if (broken_) return false;
      auto outcome = std::make_shared<Outcome>();
      net::post(connection_->socket_.get_executor(), [connection = connection_, step, outcome] {
        step(*connection, [outcome](bool sent) {
          automation::MutexLock lock(outcome->mutex);
          outcome->sent = sent;
          outcome->changed.NotifyOne();
        });
      });
      automation::MutexLock lock(outcome->mutex);
      // A loop cut off at the end of the shutdown grace runs no handler any
      // more; the page must not wait for one forever.
      while (!outcome->changed.WaitFor(outcome->mutex, kStreamPoll,
                                       [&]() REQUIRES(outcome->mutex) { return outcome->sent.has_value(); })) {
        if (connection_->server_.ioc.stopped()) {
          broken_ = true;
          return false;
        }
      }
      broken_ = !*outcome->sent;
      return *outcome->sent;
    }

    std::shared_ptr<Connection> connection_;
    bool broken_ = false;
  };

  void RunHandler(HttpResponse& response) {
    try {
      server_.router.Dispatch(exchange_->request, response);
    } catch (const db::WouldWait&) {
      throw;  // an inline attempt that must run on a page thread
    } catch (const MoveToWorker&) {
      throw;  // a page that runs again on a worker's thread
    } catch (const std::exception& error) {
      LogLine(std::string(exchange_->request.method) + " " + std::string(exchange_->request.path) +
              " failed: " + error.what());
      SetStatusPage(response, 500);
      response.cut_off = response.started;
    } catch (...) {
      LogLine(std::string(exchange_->request.method) + " " + std::string(exchange_->request.path) +
              " failed: unknown exception");
      SetStatusPage(response, 500);
      response.cut_off = response.started;
    }
  }

  void Finish(HttpResponse&& response) {
    const auto& message = parser_->get();
    bool keep_alive = message.keep_alive() && !shutting_down_ && !server_.stopping.load(std::memory_order_relaxed);
    Send(std::move(response), message.version(), message.method() == http::verb::head, keep_alive);
  }

  // Sets exchange_->response to the status and headers of `response`.
  void SetHead(const HttpResponse& response, unsigned version) {
    exchange_->response = {};
    exchange_->response.version(version);
    exchange_->response.result(static_cast<unsigned>(response.status));
    for (const auto& [name, value] : response.headers) {
      // Framing is the server's business, whatever a handler set.
      if (EqualsIgnoringCase(name, "Content-Length") || EqualsIgnoringCase(name, "Connection") ||
          EqualsIgnoringCase(name, "Transfer-Encoding")) {
        continue;
      }
      exchange_->response.insert(name, value);
    }
    for (const auto& [name, value] : server_.options.answer_headers) {
      if (exchange_->response.find(name) == exchange_->response.end()) exchange_->response.insert(name, value);
    }
  }

  void Send(HttpResponse&& response, unsigned version, bool head, bool keep_alive) {
    if (response.status < 100 || response.status > 599) {
      LogLine(exchange_->method + " " + exchange_->path + ": the handler set status " +
              std::to_string(response.status));
      SetStatusPage(response, 500);
    }
    SetHead(response, version);
    const int status = response.status;
    if (status / 100 == 1 || status == 204 || status == 304) response.body.clear();
    exchange_->body_bytes = response.body.size();
    exchange_->response.body() = std::move(response.body);
    exchange_->response.keep_alive(keep_alive);
    if (head) {
      exchange_->response.content_length(exchange_->body_bytes);
      exchange_->response.body().clear();
    } else {
      exchange_->response.prepare_payload();
    }
    keep_alive_ = keep_alive;
    parser_.reset();  // the request's strings are no longer needed
    phase_ = Phase::kWriting;
    ArmTimer(server_.options.request_timeout);
    http::async_write(socket_, exchange_->response,
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
  }

  // An answer sent while its handler runs: chunked on HTTP/1.1, ended by
  // closing the connection on HTTP/1.0. A HEAD request gets the head only,
  // at the end, with the length the body would have had. These run on the
  // connection's executor; `done` tells the waiting page thread whether the
  // connection took it.
  using Done = std::function<void(bool)>;

  void StartStream(const HttpResponse& head, Done done) {
    if (phase_ == Phase::kClosed) return done(false);
    const auto& message = parser_->get();
    exchange_->stream_head_only = message.method() == http::verb::head;
    exchange_->stream_chunked = message.version() >= 11;
    HttpResponse checked;
    if (head.status < 200 || head.status > 599 || head.status == 204 || head.status == 304) {
      LogLine(exchange_->method + " " + exchange_->path + ": the handler set status " + std::to_string(head.status) +
              " on a long answer");
      SetStatusPage(checked, 500);
    } else {
      checked.status = head.status;
      checked.headers = head.headers;
    }
    SetHead(checked, message.version());
    keep_alive_ = exchange_->stream_chunked && message.keep_alive() && !shutting_down_ &&
                  !server_.stopping.load(std::memory_order_relaxed);
    exchange_->response.keep_alive(keep_alive_);
    exchange_->body_bytes = 0;
    if (exchange_->stream_head_only) return done(true);  // the head goes out at the end, with the length
    if (exchange_->stream_chunked) exchange_->response.chunked(true);
    phase_ = Phase::kWriting;
    ArmTimer(server_.options.request_timeout);
    exchange_->stream_serializer = std::make_unique<http::response_serializer<http::string_body>>(exchange_->response);
    http::async_write_header(socket_, *exchange_->stream_serializer,
                             [self = shared_from_this(), done = std::move(done)](beast::error_code ec, size_t) {
                               self->OnStreamWritten(ec, done);
                             });
  }

  // `piece` stays valid until `done` is called: the page waits for it.
  void StreamPiece(std::string_view piece, Done done) {
    if (phase_ == Phase::kClosed) return done(false);
    exchange_->body_bytes += piece.size();
    if (exchange_->stream_head_only || piece.empty()) return done(true);
    ArmTimer(server_.options.request_timeout);
    if (!exchange_->stream_chunked) {
      net::async_write(socket_, net::buffer(piece.data(), piece.size()),
                       [self = shared_from_this(), done = std::move(done)](beast::error_code ec, size_t) {
                         self->OnStreamWritten(ec, done);
                       });
      return;
    }
    exchange_->chunk_size_line = ChunkSizeLine(piece.size());
    static constexpr std::string_view kCrlf = "\r\n";
    const std::array<net::const_buffer, 3> chunk{net::buffer(exchange_->chunk_size_line),
                                                 net::buffer(piece.data(), piece.size()),
                                                 net::buffer(kCrlf.data(), kCrlf.size())};
    net::async_write(socket_, chunk, [self = shared_from_this(), done = std::move(done)](beast::error_code ec, size_t) {
      self->OnStreamWritten(ec, done);
    });
  }

  void OnStreamWritten(beast::error_code ec, const Done& done) {
    DisarmTimer();
    if (ec) {
      if (phase_ != Phase::kClosed) {
        LogLine(remote_ + " " + exchange_->method + " " + exchange_->path + ": the answer could not be written (" +
                ec.message() + "); connection closed");
      }
      Close();
      return done(false);
    }
    done(true);
  }

  static std::string ChunkSizeLine(size_t size) {
    char line[24];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    return line;
  }

  // The handler returned after its answer began: `response.body` is the rest.
  void EndStream(HttpResponse&& response) {
    exchange_->stream_serializer.reset();
    parser_.reset();
    if (phase_ == Phase::kClosed) return;  // the connection broke while the page ran
    if (response.cut_off) {
      LogLine(remote_ + " " + exchange_->method + " " + exchange_->path + ": the page failed after " +
              std::to_string(exchange_->body_bytes) + " bytes of its answer; connection closed without ending it");
      if (exchange_->stream_head_only) {
        // Nothing went out yet: the head can still say it failed.
        HttpResponse failed;
        SetStatusPage(failed, 500);
        return Send(std::move(failed), exchange_->response.version(), true, false);
      }
      // Without chunks only a reset tells the client that the end is missing.
      if (!exchange_->stream_chunked) socket_.set_option(net::socket_base::linger(true, 0));
      return Close();
    }
    exchange_->body_bytes += response.body.size();
    phase_ = Phase::kWriting;
    ArmTimer(server_.options.request_timeout);
    if (exchange_->stream_head_only) {
      exchange_->response.content_length(exchange_->body_bytes);
      http::async_write(socket_, exchange_->response,
                        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWritten(ec); });
      return;
    }
    exchange_->stream_tail = std::move(response.body);
    if (exchange_->stream_chunked) {
      const std::string size_line = ChunkSizeLine(exchange_->stream_tail.size());
      if (!exchange_->stream_tail.empty()) exchange_->stream_tail = size_line + exchange_->stream_tail + "\r\n";
      exchange_->stream_tail += "0\r\n\r\n";
    }
    net::async_write(socket_, net::buffer(exchange_->stream_tail),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->exchange_->stream_tail = {};
                       self->OnWritten(ec);
                     });
  }

  // An answer kept open (PushStream): the head now, then what is pushed,
  // chunked on HTTP/1.1 and ended by the close on HTTP/1.0.
  void StartPush(HttpResponse&& response) {
    std::function<void(std::shared_ptr<PushStream>)> keep_open = std::move(response.keep_open);
    auto pusher = std::make_shared<Pusher>(weak_from_this());
    const auto& message = parser_->get();
    if (phase_ == Phase::kClosed || message.method() == http::verb::head) {
      pusher->closed_.store(true, std::memory_order_release);
      if (phase_ != Phase::kClosed) {
        response.body.clear();
        Send(std::move(response), message.version(), true, false);
      }
      return keep_open(std::move(pusher));
    }
    exchange_->push_chunked = message.version() >= 11;
    SetHead(response, message.version());
    exchange_->response.keep_alive(false);
    if (exchange_->push_chunked) exchange_->response.chunked(true);
    parser_.reset();
    exchange_->body_bytes = 0;
    phase_ = Phase::kPushing;
    exchange_->push_writing = true;
    ArmTimer(server_.options.request_timeout);
    exchange_->stream_serializer = std::make_unique<http::response_serializer<http::string_body>>(exchange_->response);
    http::async_write_header(socket_, *exchange_->stream_serializer,
                             [self = shared_from_this()](beast::error_code ec, size_t) {
                               self->DisarmTimer();
                               self->exchange_->stream_serializer.reset();
                               self->exchange_->push_writing = false;
                               if (ec) return self->Close();
                               self->WritePushed();
                             });
    exchange_->pusher = pusher;
    WatchPushedPeer();
    keep_open(std::move(pusher));
    if (shutting_down_) EndPush();
  }

  void QueuePush(std::shared_ptr<const std::string> bytes) {
    if (phase_ != Phase::kPushing || exchange_->push_ending || bytes->empty()) return;
    exchange_->push_waiting += bytes->size();
    if (exchange_->push_waiting > server_.options.push_limit) {
      LogLine(remote_ + " " + exchange_->method + " " + exchange_->path + ": the stream's client does not read, " +
              std::to_string(exchange_->push_waiting) + " bytes waiting; dropped");
      return Close();
    }
    exchange_->push_queue.push_back(std::move(bytes));
    if (!exchange_->push_writing) WritePushed();
  }

  void EndPush() {
    if (phase_ != Phase::kPushing || exchange_->push_ending) return;
    exchange_->push_ending = true;
    if (!exchange_->push_writing) WritePushed();
  }

  // Everything queued goes out in one write (one chunk).
  void WritePushed() {
    if (phase_ != Phase::kPushing) return;
    exchange_->push_buffers.clear();
    if (exchange_->push_queue.empty()) {
      if (!exchange_->push_ending) return;
      if (!exchange_->push_chunked) return CloseGracefully();
      static constexpr std::string_view kLastChunk = "0\r\n\r\n";
      exchange_->push_writing = true;
      ArmTimer(server_.options.request_timeout);
      net::async_write(socket_, net::buffer(kLastChunk.data(), kLastChunk.size()),
                       [self = shared_from_this()](beast::error_code, size_t) {
                         self->DisarmTimer();
                         self->CloseGracefully();
                       });
      return;
    }
    exchange_->push_sending.swap(exchange_->push_queue);
    size_t bytes = 0;
    for (const auto& piece : exchange_->push_sending) bytes += piece->size();
    static constexpr std::string_view kCrlf = "\r\n";
    if (exchange_->push_chunked) {
      exchange_->chunk_size_line = ChunkSizeLine(bytes);
      exchange_->push_buffers.push_back(net::buffer(exchange_->chunk_size_line));
    }
    for (const auto& piece : exchange_->push_sending)
      exchange_->push_buffers.push_back(net::buffer(piece->data(), piece->size()));
    if (exchange_->push_chunked) exchange_->push_buffers.push_back(net::buffer(kCrlf.data(), kCrlf.size()));
    exchange_->push_writing = true;
    ArmTimer(server_.options.request_timeout);
    net::async_write(socket_, exchange_->push_buffers,
                     [self = shared_from_this(), bytes](beast::error_code ec, size_t) {
                       self->DisarmTimer();
                       self->exchange_->push_writing = false;
                       self->exchange_->push_sending.clear();
                       self->exchange_->push_buffers.clear();
                       if (ec) return self->Close();
                       self->exchange_->push_waiting -= bytes;
                       self->exchange_->body_bytes += bytes;
                       self->WritePushed();
                     });
  }

  // A client sends nothing on a stream; its end (or a failure) closes it.
  // Anything it does send is read and dropped, up to a bound.
  void WatchPushedPeer() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec || self->phase_ != Phase::kPushing) return self->Close();
      // Never a blocking read on the network thread: a readiness with nothing
      // to read would hold the connection's strand (and what is pushed to it)
      // until the client sent or closed.
      std::array<char, 512> sink;
      beast::error_code read_ec;
      self->socket_.non_blocking(true, read_ec);
      const size_t n = read_ec ? 0 : self->socket_.read_some(net::buffer(sink), read_ec);
      if (read_ec == net::error::would_block || read_ec == net::error::try_again) return self->WatchPushedPeer();
      if (read_ec || n == 0) return self->Close();
      self->exchange_->push_ignored += n;
      if (self->exchange_->push_ignored > kLingerBytes) return self->Close();
      self->WatchPushedPeer();
    });
  }

  void OnWritten(beast::error_code ec) {
    if (server_.options.access_log && !ec) {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      char timing[32];
      std::snprintf(timing, sizeof timing, " %.1fms", ms);
      LogLine("access " + exchange_->client + " " + exchange_->method + " " + exchange_->path + " " +
              std::to_string(exchange_->response.result_int()) + " " + std::to_string(exchange_->body_bytes) + timing);
    }
    exchange_->response = {};
    if (ec) return Close();
    if (error_answer_) return Linger();
    if (!keep_alive_ || shutting_down_) return CloseGracefully();
    WaitForRequest();
  }

  void WaitForRequest() {
    if (buffer_.size() > 0) return BeginReading();  // a pipelined request is there
    // An idle connection keeps nothing of its last request: thousands of
    // open windows wait between their beats.
    exchange_.reset();
    parser_.reset();
    buffer_.shrink_to_fit();
    phase_ = Phase::kIdle;
    quiet_ = true;
    server_.MarkQuiet(*this);
    ArmTimer(server_.options.idle_timeout);
    socket_.async_wait(tcp::socket::wait_read,
                       InMemory(wait_memory_, [self = shared_from_this()](beast::error_code ec) {
                         if (ec || self->phase_ != Phase::kIdle) return self->Close();
                         self->BeginReading();
                       }));
  }

  void SendError(int status, const std::string& why) {
    if (parser_ && parser_->is_header_done()) {
      exchange_->method.assign(View(parser_->get().method_string()));
      exchange_->path.assign(View(parser_->get().target()).substr(0, View(parser_->get().target()).find('?')));
    } else {
      exchange_->method = "-";
      exchange_->path = "-";
    }
    LogLine(remote_ + " " + std::to_string(status) + ": " + why);
    HttpResponse response;
    SetStatusPage(response, status);
    error_answer_ = true;
    Send(std::move(response), 11, false, false);
  }

  // Stops sending, then reads and drops what the client still sends, for a
  // bounded time, before closing.
  void Linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    phase_ = Phase::kLingering;
    ArmTimer(std::min<Clock::duration>(kLingerTime, server_.options.request_timeout));
    buffer_.clear();
    DrainSome(0);
  }

  void DrainSome(size_t drained) {
    if (drained > kLingerBytes) return Close();
    socket_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this(), drained](beast::error_code ec, size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.consume(self->buffer_.size());
                              self->DrainSome(drained + n);
                            });
  }

  void CloseGracefully() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    Close();
  }

  void Close() {
    if (phase_ == Phase::kClosed) return;
    const bool pushing = phase_ == Phase::kPushing;
    phase_ = Phase::kClosed;
    // The pending wait holds the connection: it must not outlive the close.
    DisarmTimer();
    timer_.cancel();
    beast::error_code ec;
    socket_.close(ec);
    if (!pushing) return;
    exchange_->pusher->closed_.store(true, std::memory_order_release);
    exchange_->pusher.reset();
    std::vector<std::shared_ptr<const std::string>>().swap(exchange_->push_queue);
    if (server_.options.access_log) {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
      char timing[32];
      std::snprintf(timing, sizeof timing, " %.1fms", ms);
      LogLine("access " + exchange_->client + " " + exchange_->method + " " + exchange_->path + " " +
              std::to_string(exchange_->response.result_int()) + " " + std::to_string(exchange_->body_bytes) + timing);
    }
    if (exchange_->push_on_close) {
      std::function<void()> on_close = std::move(exchange_->push_on_close);
      on_close();
    }
  }

  // What one request and its answer hold, from its first byte to the end of
  // its answer: an idle keep-alive connection keeps none of it (thousands of
  // open windows wait between their beats).
  struct Exchange {
    HttpRequest request;  // views into parser_'s message while it is handled
    http::response<http::string_body> response;
    // The answer going out while its handler runs.
    std::unique_ptr<http::response_serializer<http::string_body>> stream_serializer;
    std::string chunk_size_line;
    std::string stream_tail;
    bool stream_head_only = false;
    bool stream_chunked = false;
    // An answer kept open: what waits for the write under way, what it sends.
    std::shared_ptr<Pusher> pusher;
    std::vector<std::shared_ptr<const std::string>> push_queue;
    std::vector<std::shared_ptr<const std::string>> push_sending;
    std::vector<net::const_buffer> push_buffers;
    std::function<void()> push_on_close;
    size_t push_waiting = 0;  // bytes queued or being written
    size_t push_ignored = 0;  // bytes the client sent on its stream
    bool push_chunked = false;
    bool push_writing = false;
    bool push_ending = false;
    std::string client;  // the visitor's address for the access log
    std::string method;  // kept for the access log, after the request is gone
    std::string path;
    size_t body_bytes = 0;
  };

  Listener& server_;
  // Before the socket and the timer: their operations may be given back
  // while those are destroyed.
  OperationMemory wait_memory_;
  OperationMemory timer_memory_;
  tcp::socket socket_;
  net::steady_timer timer_;
  uint64_t timer_generation_ = 0;                          // of the wait that counts
  bool timer_waiting_ = false;                             // a wait is pending, expiring at timer_.expiry()
  Clock::time_point deadline_ = Clock::time_point::max();  // max: none
  beast::flat_buffer buffer_;
  // On the heap, and only while a request is under way: thousands of
  // connections wait idle between their beats.
  std::unique_ptr<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<Exchange> exchange_;  // from a request's first byte until the connection is idle
  std::string remote_;
  Phase phase_ = Phase::kReading;
  Clock::time_point started_;
  bool timed_out_ = false;
  bool keep_alive_ = false;
  bool error_answer_ = false;
  bool shutting_down_ = false;
  bool registered_ = false;
  std::list<std::weak_ptr<Connection>>::iterator entry_;
  std::string counted_peer_;
  // On the connection's thread: listed as quiet with the server.
  bool quiet_ = true;
  // Under server_.mutex, unmarked: the analysis cannot tell that the Listener
  // that reads them is this connection's server_.
  bool evicting_ = false;
  bool listed_quiet_ = false;
  Connection* quiet_before_ = nullptr;
  Connection* quiet_after_ = nullptr;
  Clock::time_point quiet_since_;
  uint64_t quiet_turn_ = 0;  // counts the times it became quiet

  friend struct Listener;
};

Listener::Listener(HttpServerOptions opts, const Router& r)
    : options(std::move(opts)),
      router(r),
      ceiling(ConnectionCeiling(options.max_connections, options.descriptor_reserve)),
      crowded(ceiling * 3 / 4),
      crowd_check(std::clamp<Clock::duration>(options.crowded_idle_timeout / 4, std::chrono::milliseconds(1),
                                              std::chrono::seconds(1))),
      most_making_room(std::max<size_t>(1, options.descriptor_reserve / 2)),
      spare_descriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      strand(net::make_strand(ioc)),
      acceptor(strand),
      signals(strand),
      accept_retry(strand),
      grace_timer(strand),
      crowd_timer(strand),
      pages(options.page_threads != 0
                ? options.page_threads
                : 2 * (options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency()))) {
  std::string where = options.host + ":" + std::to_string(options.port);
  try {
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(options.host, std::to_string(options.port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service);
    if (results.empty()) throw std::runtime_error("the host name resolves to no address");
    tcp::endpoint endpoint = results.begin()->endpoint();
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    port = acceptor.local_endpoint().port();
  } catch (const std::exception& error) {
    throw std::runtime_error("cannot listen on " + where + ": " + error.what());
  }
  ServerConnections().ceiling.store(static_cast<int64_t>(ceiling));
  if (options.handle_signals) {
    // Added now, so a signal that comes before Run is kept for it.
    signals.add(SIGINT);
    signals.add(SIGTERM);
  }
}

bool Listener::Register(const std::shared_ptr<Connection>& connection, const std::string& peer,
                        std::shared_ptr<Connection>& evict) {
  const bool limited = options.connections_per_address != 0 && !peer.empty() && !options.unlimited_peers.Contains(peer);
  automation::MutexLock lock(mutex);
  PeerCount* count = nullptr;
  if (limited) {
    count = &per_peer[peer];
    if (count->open >= options.connections_per_address) {
      ServerConnections().refused_address.fetch_add(1, std::memory_order_relaxed);
      if (!count->refusal_logged) {
        count->refusal_logged = true;
        LogLine(peer + " holds " + std::to_string(count->open) +
                " connections, the most one address may hold (connections_per_address); further ones are closed");
      }
      return false;
    }
  }
  // Closed or not yet, the connections never hold more than the ceiling and
  // most_making_room: a close may also find its connection busy again, and
  // then that one stays.
  const bool beyond = connections.size() >= ceiling + most_making_room;
  if (connections.size() - evicting >= ceiling || beyond) {
    // The one quiet the longest: a client that holds sockets open without
    // using them loses them before those who use theirs.
    const bool closes_waiting = beyond || evicting >= most_making_room;
    for (Connection* quiet = quiet_first; quiet != nullptr && !closes_waiting; quiet = quiet->quiet_after_) {
      // One whose last owner let go waits on the lock to unregister.
      if (std::shared_ptr<Connection> candidate = quiet->weak_from_this().lock()) {
        evict = std::move(candidate);
        break;
      }
    }
    if (!evict) {
      ServerConnections().refused_ceiling.fetch_add(1, std::memory_order_relaxed);
      if (ceiling_refusals++ == 0) {
        LogLine("the server holds " + std::to_string(connections.size()) +
                " connections, its ceiling (under the descriptor limit), " +
                (evicting >= most_making_room ? std::to_string(evicting) + " of them closing to make room"
                                              : std::string("none of them idle")) +
                "; further ones are closed");
      }
      if (count != nullptr && count->open == 0) per_peer.erase(peer);
      return false;
    }
    evict->evicting_ = true;
    UnlinkQuiet(*evict);
    ++evicting;
    ServerConnections().closed_idle.fetch_add(1, std::memory_order_relaxed);
  }
  if (ceiling_refusals != 0) {
    LogLine("a connection is taken again after " + std::to_string(ceiling_refusals) +
            " were closed at the connection ceiling");
    ceiling_refusals = 0;
  }
  if (count != nullptr) ++count->open;
  connection->SetEntry(connections.insert(connections.end(), connection), limited ? peer : std::string());
  LinkQuiet(*connection);  // it has sent nothing yet
  ServerConnections().open.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void Listener::Unregister(Connection& connection) {
  bool last;
  {
    automation::MutexLock lock(mutex);
    connections.erase(connection.entry_);
    UnlinkQuiet(connection);
    if (connection.evicting_) --evicting;
    last = connections.empty();
    if (!connection.counted_peer_.empty()) {
      auto count = per_peer.find(connection.counted_peer_);
      if (count != per_peer.end() && --count->second.open == 0) per_peer.erase(count);
    }
  }
  ServerConnections().open.fetch_sub(1, std::memory_order_relaxed);
  // The last connection of a stop: nothing to wait for any more. Once Run has
  // returned, the event loop is being torn down and takes no new work.
  if (last && stopping.load() && running.load()) {
    net::post(strand, [this] { grace_timer.cancel(); });
  }
}

void Listener::LinkQuiet(Connection& connection) {
  if (connection.listed_quiet_ || connection.evicting_) return;  // one chosen to make room closes when quiet
  connection.listed_quiet_ = true;
  connection.quiet_since_ = Clock::now();
  ++connection.quiet_turn_;
  connection.quiet_before_ = quiet_last;
  connection.quiet_after_ = nullptr;
  (quiet_last != nullptr ? quiet_last->quiet_after_ : quiet_first) = &connection;
  quiet_last = &connection;
}

void Listener::UnlinkQuiet(Connection& connection) {
  if (!connection.listed_quiet_) return;
  connection.listed_quiet_ = false;
  (connection.quiet_before_ != nullptr ? connection.quiet_before_->quiet_after_ : quiet_first) =
      connection.quiet_after_;
  (connection.quiet_after_ != nullptr ? connection.quiet_after_->quiet_before_ : quiet_last) = connection.quiet_before_;
  connection.quiet_before_ = connection.quiet_after_ = nullptr;
}

void Listener::MarkQuiet(Connection& connection) {
  automation::MutexLock lock(mutex);
  LinkQuiet(connection);
}

void Listener::MarkBusy(Connection& connection) {
  automation::MutexLock lock(mutex);
  UnlinkQuiet(connection);
}

void Listener::WatchCrowd() {
  if (stopped) return;
  std::vector<std::pair<std::shared_ptr<Connection>, uint64_t>> closing;
  {
    automation::MutexLock lock(mutex);
    if (connections.size() > crowded) {
      const Clock::time_point quiet_before = Clock::now() - options.crowded_idle_timeout;
      for (Connection* quiet = quiet_first; quiet != nullptr && quiet->quiet_since_ <= quiet_before;) {
        Connection* next = quiet->quiet_after_;
        if (std::shared_ptr<Connection> connection = quiet->weak_from_this().lock()) {
          // Listed again if it becomes quiet anew before its close runs.
          UnlinkQuiet(*quiet);
          closing.emplace_back(std::move(connection), quiet->quiet_turn_);
        }
        quiet = next;
      }
    }
  }
  for (auto& [connection, turn] : closing) connection->CloseIfStillQuiet(turn);
  crowd_timer.expires_after(crowd_check);
  crowd_timer.async_wait([this](beast::error_code ec) {
    if (!ec) WatchCrowd();
  });
}

void Listener::DoAccept() {
  if (stopped) return;
  acceptor.async_accept(net::make_strand(ioc),
                        net::bind_executor(strand, [this](beast::error_code ec, tcp::socket socket) {
                          OnAccept(ec, std::move(socket));
                        }));
}

void Listener::OnAccept(beast::error_code ec, tcp::socket socket) {
  if (stopped) return;
  if (ec && IsOutOfDescriptors(ec)) return DropOneWaiting();
  if (ec) {
    LogLine("accept failed: " + ec.message());
    accept_retry.expires_after(kAcceptRetry);
    accept_retry.async_wait([this](beast::error_code wait_ec) {
      if (!wait_ec) DoAccept();
    });
    return;
  }
  if (descriptor_refusals != 0) {
    LogLine("descriptors are free again after " + std::to_string(descriptor_refusals) +
            " connection(s) were closed at accept for want of one");
    descriptor_refusals = 0;
  }
  const std::string peer = PeerKey(socket);
  auto connection = std::make_shared<Connection>(*this, std::move(socket));
  std::shared_ptr<Connection> evict;
  // One refused is closed with the last reference, here.
  if (Register(connection, peer, evict)) connection->Start();
  if (evict) evict->Evict();
  DoAccept();
}

void Listener::DropOneWaiting() {
  if (spare_descriptor < 0) spare_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  beast::error_code ec = net::error::no_descriptors;
  if (spare_descriptor >= 0) {
    ::close(spare_descriptor);
    tcp::socket waiting(ioc);
    acceptor.non_blocking(true, ec);
    if (!ec) acceptor.accept(waiting, ec);
    if (!ec) {
      // Counted before the close, which the client may see at once.
      ServerConnections().refused_descriptors.fetch_add(1, std::memory_order_relaxed);
      if (descriptor_refusals++ == 0) {
        LogLine(
            "accept failed: no descriptor left (the process's descriptor limit, or the system's); waiting "
            "connections are closed until one is free");
      }
    }
    beast::error_code ignored;
    waiting.close(ignored);
    spare_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (!ec) return DoAccept();
  // Nothing was waiting (an accept is tried before the listener is known to
  // be ready): wait until something is, silently. Otherwise not even the
  // spare made room: try again in a moment.
  if (ec == net::error::would_block || ec == net::error::try_again) {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code wait_ec) {
      if (!wait_ec) DoAccept();
    });
    return;
  }
  accept_retry.expires_after(kAcceptRetry);
  accept_retry.async_wait([this](beast::error_code wait_ec) {
    if (!wait_ec) DoAccept();
  });
}

void Listener::WaitForSignal() {
  signals.async_wait([this](beast::error_code ec, int signal_number) {
    if (ec) return;
    LogLine(std::string("stopping on signal ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
    DoStop();
  });
}

void Listener::DoStop() {
  if (stopped) return;
  stopped = true;
  stopping.store(true);
  beast::error_code ec;
  acceptor.close(ec);
  signals.cancel(ec);
  accept_retry.cancel();
  crowd_timer.cancel();
  std::vector<std::shared_ptr<Connection>> live;
  {
    automation::MutexLock lock(mutex);
    for (const auto& weak : connections) {
      if (auto connection = weak.lock()) live.push_back(std::move(connection));
    }
  }
  for (const auto& connection : live) connection->BeginShutdown();
  if (live.empty()) return;
  grace_timer.expires_after(options.shutdown_grace);
  grace_timer.async_wait([this](beast::error_code wait_ec) {
    if (wait_ec) return;
    size_t left;
    {
      automation::MutexLock lock(mutex);
      left = connections.size();
    }
    if (left == 0) return;
    LogLine(std::to_string(left) + " connection(s) still open after the shutdown grace; cut off");
    cut_off.store(true);
    ioc.stop();
  });
}

}  // namespace

struct HttpServer::Impl {
  Impl(HttpServerOptions options, const Router& router) : listener(std::move(options), router) {}
  Listener listener;
};

HttpServer::HttpServer(HttpServerOptions options, const Router& router)
    : impl_(std::make_unique<Impl>(std::move(options), router)) {}

HttpServer::~HttpServer() = default;

uint16_t HttpServer::port() const { return impl_->listener.port; }

size_t HttpServer::connection_ceiling() const { return impl_->listener.ceiling; }

ConnectionCounts& ServerConnections() {
  static ConnectionCounts counts;
  return counts;
}

bool HttpServer::cut_off() const { return impl_->listener.cut_off.load(); }

void HttpServer::Stop() {
  net::post(impl_->listener.strand, [impl = &impl_->listener] { impl->DoStop(); });
}

void HttpServer::Run() {
  Listener& impl = impl_->listener;
  impl.running.store(true);
  net::post(impl.strand, [&impl] {
    impl.DoAccept();
    impl.WatchCrowd();
    if (impl.options.handle_signals && !impl.stopped) impl.WaitForSignal();
  });
  unsigned threads = impl.options.threads;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  auto loop = [&impl] {
    for (;;) {
      try {
        impl.ioc.run();
        return;
      } catch (const std::exception& error) {
        LogLine(std::string("event loop: ") + error.what());
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(loop);
  loop();
  for (std::thread& thread : pool) thread.join();
  impl.running.store(false);
}

}  // namespace corvalo::server
