// The pushed windows under load, in one run per engine: N windows, each
// signed in, entered by its JSON request and holding its room's stream of
// events open, in N/windows-per-room rooms on one host pinned to its cores;
// one window per room posts a message a second. It reports the time from a
// post's request to the message's arrival on every stream of its room (p50,
// p99), the errors (posts refused, streams lost, deliveries missing), the
// host's processor time while the messages flow (cores used) and its memory
// per open stream (resident memory with the streams open, less before they
// were opened). Then the same for one room of many windows. Not a test: see
// bench/README.md.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "site/bench_site.h"
#include "site/cores.h"
#include "site/flags.h"
#include "site/window_load.h"

namespace {

using namespace corvalo::bench;
using SteadyClock = std::chrono::steady_clock;

// A steady clock, so a time noted by a posting thread can be subtracted from one taken by a reader
// thread, whatever happens to the wall clock meanwhile.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// Returns a descriptor the caller must close. TCP_NODELAY sends small requests at once, so that
// Nagle's algorithm adds no delay to the measured times.
int Connect(uint16_t port, bool blocking) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // On a non-blocking socket EINPROGRESS means the connection is still being made; epoll reports
  // the socket writable once it is up, and the request goes out then.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
  return fd;
}

// One request and its answer on a blocking kept-alive connection; the
// answers here all carry a Content-Length.
struct Answer {
  // Stays 0 when both attempts of Client::Send fail, so comparing it with the expected status also
  // catches a lost connection.
  int status = 0;
  std::string cookie;
  std::string body;
};

// Holds one connection and reads one answer at a time, without a lock, so each thread of the bench
// makes a Client of its own.
class Client {
 public:
  explicit Client(uint16_t port) : port_(port) { fd_ = Connect(port_, true); }
  ~Client() { ::close(fd_); }

  Answer Send(const std::string& method, const std::string& target, const std::string& cookie,
              const std::string& type, const std::string& body) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!cookie.empty()) request += "Cookie: " + cookie + "\r\n";
    if (!type.empty()) request += "Content-Type: " + type + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The host may have closed an idle kept-alive connection, which shows only when the next
    // request fails. The second attempt sends the whole request again on a new connection; after
    // that an empty Answer is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (WriteAll(request)) {
        Answer answer;
        if (Read(answer)) return answer;
      }
      ::close(fd_);
      fd_ = Connect(port_, true);
    }
    return {};
  }

 private:
  bool WriteAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // send may take only part of the bytes, so the loop goes on from where it stopped.
      // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
      // SIGPIPE that would end the process.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads until the head and the announced body are both in: with the head ending at 100 and a
  // length of 20, that is 124 bytes, the blank line taking 4. Returns false when the connection
  // ends or fails first.
  bool Read(Answer& answer) {
    std::string text;
    size_t head_end = std::string::npos;
    size_t length = 0;
    for (;;) {
      if (head_end == std::string::npos && (head_end = text.find("\r\n\r\n")) != std::string::npos) {
        // A match past the end of the head would be body text, so it counts as no length at all,
        // and the body is then taken as empty.
        const size_t at = text.find("Content-Length: ");
        length = at == std::string::npos || at > head_end ? 0 : std::stoul(text.substr(at + 16));
      }
      if (head_end != std::string::npos && text.size() >= head_end + 4 + length) break;
      char buffer[8192];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      text.append(buffer, static_cast<size_t>(n));
    }
    // The status follows "HTTP/1.1 ", which is 9 characters long.
    answer.status = std::stoi(text.substr(9, 3));
    const size_t cookie = text.find("Set-Cookie: ");
    if (cookie != std::string::npos && cookie < head_end) {
      // Keeps just the name and value, as a Cookie header wants them: "Set-Cookie: a=b; Path=/"
      // gives "a=b".
      answer.cookie = text.substr(cookie + 12, text.find_first_of(";\r", cookie) - cookie - 12);
    }
    answer.body = text.substr(head_end + 4, length);
    return true;
  }

  uint16_t port_;
  int fd_;
};

// One open stream, read by an epoll thread.
struct Stream {
  int fd = -1;
  size_t room = 0;
  std::string request;
  // Bytes of the request already written; the rest waits for the socket to be writable again.
  size_t sent = 0;
  // Bytes received but not yet parsed, which may end in the middle of a frame.
  std::string buffer;
  // Set once the response head has been cut off the buffer; what follows is read as event frames.
  bool head = false;
  bool ready = false;  // hello and presence came
  bool closed = false;
  int64_t received = 0;
};

// Each reader thread fills one of its own, so counting needs no lock; StreamReaders::Take adds
// them up.
struct Deliveries {
  std::vector<double> latency_ms;
  int64_t received = 0;
  int64_t lost_streams = 0;
};

// Deals the streams out over several epoll threads. A stream is registered with one epoll only, so
// a single thread touches its fields. The streams and the send times belong to the caller: both
// vectors must outlive this object and must not be resized while it runs.
class StreamReaders {
 public:
  StreamReaders(std::vector<Stream>& streams, int threads, const std::vector<int64_t>& sent_ns, int64_t first_seq)
      : streams_(streams), sent_ns_(sent_ns), first_seq_(first_seq) {
    for (int t = 0; t < threads; ++t) epolls_.push_back(::epoll_create1(0));
    for (size_t i = 0; i < streams_.size(); ++i) {
      epoll_event event{};
      event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
      // The event carries the stream's index, which Loop uses to find the stream again.
      event.data.u64 = i;
      ::epoll_ctl(epolls_[i % epolls_.size()], EPOLL_CTL_ADD, streams_[i].fd, &event);
    }
    // Sized before the threads start, because they write to their elements by index and a later
    // resize would move them.
    results_.resize(epolls_.size());
    for (size_t t = 0; t < epolls_.size(); ++t) threads_.emplace_back([this, t] { Loop(t); });
  }
  ~StreamReaders() { Stop(); }

  // Joins the threads before closing the epoll descriptors they wait on. A second call finds
  // nothing joinable and no descriptors left, so the destructor can follow an explicit Stop.
  void Stop() {
    stopping_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    for (int fd : epolls_) ::close(fd);
    epolls_.clear();
  }
  size_t ready() const { return ready_.load(); }
  void Measure(bool on) { measuring_ = on; }
  // To be called after Stop: the reader threads change their results without a lock.
  Deliveries Take() {
    Deliveries all;
    for (auto& r : results_) {
      all.latency_ms.insert(all.latency_ms.end(), r.latency_ms.begin(), r.latency_ms.end());
      all.received += r.received;
      all.lost_streams += r.lost_streams;
    }
    return all;
  }

 private:
  void Loop(size_t t) {
    std::vector<epoll_event> events(1024);
    while (!stopping_) {
      // The 50 ms timeout lets a thread with no events notice stopping_, and so bounds how long
      // Stop waits for it.
      const int n = ::epoll_wait(epolls_[t], events.data(), static_cast<int>(events.size()), 50);
      for (int k = 0; k < n; ++k) {
        const epoll_event& event = events[static_cast<size_t>(k)];
        Serve(streams_[event.data.u64], event.events, t);
      }
    }
  }

  // Handles one epoll event: sends what remains of the request, then takes in all the bytes that
  // are there and hands them to Parse.
  void Serve(Stream& s, uint32_t what, size_t t) {
    if (s.closed) return;
    if ((what & EPOLLOUT) && s.sent < s.request.size()) {
      const ssize_t n = ::send(s.fd, s.request.data() + s.sent, s.request.size() - s.sent, MSG_NOSIGNAL);
      if (n > 0) s.sent += static_cast<size_t>(n);
    }
    if (!(what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
    char buffer[16384];
    // Reads until the socket has no more for now. On an end or an error the bytes already buffered
    // are still parsed, and closed keeps the loss from being counted again at the next event.
    for (;;) {
      const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        s.buffer.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        s.closed = true;
        ++results_[t].lost_streams;
      }
      break;
    }
    Parse(s, t);
  }

  // Cuts the buffer into frames that end in a blank line. An unfinished frame stays in the buffer
  // until a later read completes it.
  void Parse(Stream& s, size_t t) {
    if (!s.head) {
      const size_t end = s.buffer.find("\r\n\r\n");
      if (end == std::string::npos) return;
      s.head = true;
      s.buffer.erase(0, end + 4);
    }
    size_t at = 0;
    for (;;) {
      const size_t end = s.buffer.find("\n\n", at);
      if (end == std::string::npos) break;
      const std::string_view frame(s.buffer.data() + at, end - at);
      at = end + 2;
      // The first presence frame makes the stream ready; the flag keeps later ones from raising
      // the count that Stretch waits on.
      if (!s.ready && frame.find("event: presence") != std::string_view::npos) {
        s.ready = true;
        ready_.fetch_add(1);
      }
      if (frame.find("event: chat") == std::string_view::npos) continue;
      const size_t text = frame.find("\"text\":\"t");
      if (text == std::string_view::npos) continue;
      // The marker is 9 characters long, so the digits start right after the "t". Twelve
      // characters are copied and stoll stops at the closing quote: 42" gives 42.
      const int64_t seq = std::stoll(std::string(frame.substr(text + 9, 12)));
      const int64_t now = NowNs();
      // Guards the index into the send times; a number outside the planned posts is not counted as
      // a delivery.
      if (seq < first_seq_ || static_cast<size_t>(seq) >= sent_ns_.size()) continue;
      const int64_t sent = sent_ns_[static_cast<size_t>(seq)];
      ++s.received;
      ++results_[t].received;
      // Deliveries are counted all the time, latencies only while measuring and when a send time
      // is noted. Nanoseconds over 1e6 give milliseconds: 2,500,000 ns is 2.5 ms.
      if (measuring_ && sent > 0) results_[t].latency_ms.push_back(static_cast<double>(now - sent) / 1e6);
    }
    // The finished frames are dropped in one go, which spares moving the rest of the buffer for
    // each of them.
    s.buffer.erase(0, at);
  }

  std::vector<Stream>& streams_;
  const std::vector<int64_t>& sent_ns_;
  int64_t first_seq_;
  std::vector<int> epolls_;
  std::vector<std::thread> threads_;
  std::vector<Deliveries> results_;
  std::atomic<size_t> ready_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> measuring_{false};
};

// Settings of one stretch. There must be at least one room and at least as many windows as rooms,
// because room r is posted to with the cookie of window r.
struct Plan {
  int windows = 0;
  int rooms = 0;
  int seconds = 30;
  int setup_threads = 16;
  int reader_threads = 2;
  std::string server_cores;
};

// Runs one stretch on a new site: signs the windows in, opens the streams, posts, then counts what
// arrived. The host's memory is read before and after the streams open, its processor time around
// the posting alone.
void Stretch(PostgresCluster* cluster, const std::string& engine, const Plan& plan) {
  SiteOptions options;
  options.cluster = cluster;
  options.host_cores = {plan.server_cores};
  options.rooms = plan.rooms;
  options.windows = plan.windows;
  options.shipped_limits = false;  // every window comes from 127.0.0.1
  const auto built = SteadyClock::now();
  BenchSite site("push_" + engine + "_" + std::to_string(plan.windows) + "_" + std::to_string(plan.rooms), options);
  const uint16_t port = site.door();
  const std::vector<int>& rooms = site.rooms();

  // Every window signs in and enters its room.
  std::vector<std::string> cookies(static_cast<size_t>(plan.windows));
  std::atomic<int64_t> setup_errors{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < plan.setup_threads; ++t) {
      threads.emplace_back([&, t] {
        Client client(port);
        // Each thread takes every setup_threads-th window: with 16 threads, thread 3 signs in
        // windows 3, 19, 35 and so on, so no two write the same cookie.
        for (int i = t; i < plan.windows; i += plan.setup_threads) {
          // Window i belongs to room i modulo the number of rooms. The streams below use the same
          // rule, and the posts rely on it: window r is the first of room r.
          const std::string room = std::to_string(rooms[static_cast<size_t>(i) % rooms.size()]);
          Answer login = client.Send("POST", "/login", "", "application/x-www-form-urlencoded",
                                     "UserName=pw" + std::to_string(i));
          Answer entry = client.Send("POST", "/room/" + room + "/enter", login.cookie, "application/json", "{}");
          // The login must answer with a redirect (303) and the entry with 200. A window that
          // fails keeps an empty cookie, and the wait for ready streams is shortened by one.
          if (login.status != 303 || entry.status != 200) {
            setup_errors.fetch_add(1);
            continue;
          }
          cookies[static_cast<size_t>(i)] = login.cookie;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const double setup_seconds = std::chrono::duration<double>(SteadyClock::now() - built).count();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Taken when the windows are signed in but hold no stream, so the later difference is the growth
  // that comes with the streams.
  const int64_t rss_before = site.host(0).ResidentBytes();

  // The posts' send times, by their number in the text ("t<seq>").
  const int64_t posts_planned = static_cast<int64_t>(plan.seconds + 2) * plan.rooms;
  std::vector<int64_t> sent_ns(static_cast<size_t>(posts_planned), 0);
  std::vector<Stream> streams(static_cast<size_t>(plan.windows));
  for (int i = 0; i < plan.windows; ++i) {
    Stream& s = streams[static_cast<size_t>(i)];
    s.room = static_cast<size_t>(i) % rooms.size();
    s.fd = Connect(port, false);
    // HTTP/1.0 has no chunked transfer coding, so the frames come without chunk sizes between
    // them, which Parse does not decode.
    s.request = "GET /room/" + std::to_string(rooms[s.room]) + "/events HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: " +
                cookies[static_cast<size_t>(i)] + "\r\n\r\n";
  }
  StreamReaders readers(streams, plan.reader_threads, sent_ns, 0);
  const auto opening = SteadyClock::now();
  // Waits for as many streams as there were windows set up without error, but 300 seconds at most,
  // so streams that fail to open cannot hold the run up for good.
  while (readers.ready() < static_cast<size_t>(plan.windows) - static_cast<size_t>(setup_errors.load()) &&
         SteadyClock::now() - opening < std::chrono::seconds(300)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double open_seconds = std::chrono::duration<double>(SteadyClock::now() - opening).count();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int64_t rss_open = site.host(0).ResidentBytes();
  const size_t ready = readers.ready();

  // One post a second in every room, by the room's first window, spread over the second.
  std::atomic<int64_t> post_errors{0};
  std::atomic<int64_t> posts_ok{0};
  std::vector<int64_t> posts_per_room(rooms.size(), 0);
  std::mutex posts_mutex;
  readers.Measure(true);
  const double cpu_before = site.host(0).CpuSeconds();
  const auto start = SteadyClock::now();
  {
    // At most 8 threads share the rooms, and one thread posts to a given room throughout.
    const int poster_threads = std::min<int>(8, plan.rooms);
    std::vector<std::thread> posters;
    for (int t = 0; t < poster_threads; ++t) {
      posters.emplace_back([&, t] {
        Client client(port);
        for (int second = 0; second < plan.seconds; ++second) {
          for (int r = t; r < plan.rooms; r += poster_threads) {
            // Due times are counted from the common start, so a slow answer does not shift all
            // later posts. Of 190 rooms, room 95 posts half a second into each second. A thread
            // that is late posts at once.
            const auto due = start + std::chrono::seconds(second) +
                             std::chrono::microseconds(1'000'000LL * r / std::max(1, plan.rooms));
            std::this_thread::sleep_until(due);
            // Unique over the run: second 2, room 5 of 190 gives 385. The readers use it to look
            // up the send time.
            const int64_t seq = static_cast<int64_t>(second) * plan.rooms + r;
            // Noted before the request goes out, as the message can reach a stream before the
            // poster has its answer.
            sent_ns[static_cast<size_t>(seq)] = NowNs();
            Answer posted = client.Send("POST", "/room/" + std::to_string(rooms[static_cast<size_t>(r)]) + "/messages",
                                        cookies[static_cast<size_t>(r)], "application/json",
                                        "{\"text\":\"t" + std::to_string(seq) + "\",\"to\":null,\"icon\":null}");
            // Only posts answered with 201 enter posts_per_room, so a refused post is an error of
            // its own and not also a set of missing deliveries.
            if (posted.status == 201) {
              posts_ok.fetch_add(1);
              std::lock_guard lock(posts_mutex);
              ++posts_per_room[static_cast<size_t>(r)];
            } else {
              post_errors.fetch_add(1);
            }
          }
        }
      });
    }
    for (auto& thread : posters) thread.join();
  }
  const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
  // Read before the wait for the last deliveries, so that idle time does not lower the cores used.
  const double cpu = site.host(0).CpuSeconds() - cpu_before;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the last deliveries
  readers.Measure(false);
  // The readers must be stopped before their results are taken and before the stream sockets are
  // closed below.
  readers.Stop();
  Deliveries deliveries = readers.Take();
  int64_t expected = 0;
  for (size_t r = 0; r < rooms.size(); ++r) {
    int64_t windows_in_room = 0;
    // Counts the room's streams that got a response head, the poster's own among them. 30 accepted
    // posts to a room with 100 such streams make 3,000 expected deliveries.
    for (const Stream& s : streams) windows_in_room += s.room == r && s.head ? 1 : 0;
    expected += posts_per_room[r] * windows_in_room;
  }
  for (Stream& s : streams) ::close(s.fd);

  std::printf(
      "%s: %d windows in %d rooms, host on cores %s; setup %.0f s, streams open in %.1f s (%zu ready)\n"
      "  save-to-appearance  p50 %.1f ms  p99 %.1f ms  max %.1f ms  (%lld deliveries of %lld posts)\n"
      "  errors              setup %lld  posts %lld  streams lost %lld  deliveries missing %lld\n"
      "  host                %.2f cores while posting (%.1f s of processor in %.1f s)\n"
      "  memory              %.1f MiB before the streams, %.1f MiB with them: %.1f KiB per open window\n",
      engine.c_str(), plan.windows, plan.rooms, plan.server_cores.c_str(), setup_seconds, open_seconds, ready,
      Percentile(deliveries.latency_ms, 0.5), Percentile(deliveries.latency_ms, 0.99),
      deliveries.latency_ms.empty() ? 0.0 : *std::max_element(deliveries.latency_ms.begin(), deliveries.latency_ms.end()),
      static_cast<long long>(deliveries.received), static_cast<long long>(posts_ok.load()),
      static_cast<long long>(setup_errors.load()), static_cast<long long>(post_errors.load()),
      static_cast<long long>(deliveries.lost_streams), static_cast<long long>(std::max<int64_t>(0, expected - deliveries.received)),
      cpu / wall, cpu, wall, static_cast<double>(rss_before) / 1048576.0, static_cast<double>(rss_open) / 1048576.0,
      static_cast<double>(rss_open - rss_before) / 1024.0 / std::max(1, plan.windows));
  std::fflush(stdout);
}

// Sets the affinity of the calling thread, which threads started later inherit; main therefore
// calls it before any are made. An empty list leaves the affinity as it is.
void PinTo(const std::string& cores) {
  if (cores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : ParseCoreList(cores)) CPU_SET(static_cast<size_t>(core), &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Flags flags(argc, argv,
                {{"engines", "sqlite,postgresql"},
                 {"windows", "19000"},
                 {"rooms", "190"},
                 {"big-room", "2000"},
                 {"seconds", "30"},
                 {"server-cores", "0-3"},
                 {"load-cores", "4-7"},
                 {"db-cores", "8-10"},
                 {"reader-threads", "2"}});
    std::printf("corvalo_push %s\n", flags.Summary().c_str());
    // Every window holds a stream: as many descriptors as the limit allows.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit up to the hard one without special rights.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    PinTo(flags.Text("load-cores"));
    for (const std::string& engine : flags.Words("engines")) {
      std::unique_ptr<PostgresCluster> cluster;
      // For another engine the pointer stays null, which makes BenchSite use a SQLite file. The
      // cluster lives for one turn of the loop and so outlasts the sites that Stretch builds on
      // it.
      if (engine == "postgresql") cluster = std::make_unique<PostgresCluster>(flags.Text("db-cores"));
      Plan plan;
      plan.seconds = flags.Number("seconds");
      plan.server_cores = flags.Text("server-cores");
      plan.reader_threads = flags.Number("reader-threads");
      if (flags.Number("windows") > 0) {
        plan.windows = flags.Number("windows");
        plan.rooms = flags.Number("rooms");
        Stretch(cluster.get(), engine, plan);
      }
      // The same plan with everyone in one room: there is one post a second, but each goes to all
      // the windows. With 2,000 windows and 30 seconds that is 60,000 deliveries. A count of 0
      // skips the stretch.
      if (flags.Number("big-room") > 0) {
        plan.windows = flags.Number("big-room");
        plan.rooms = 1;
        Stretch(cluster.get(), engine, plan);
      }
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "corvalo_push: " << error.what() << "\n";
    return 1;
  }
}
