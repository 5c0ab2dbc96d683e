/*
 * Simulates chat windows as Boost.Asio coroutines on a few single-threaded event loops and
 * measures the site's answers. Start gives each window a loop, chosen by its room, and an opening
 * time; the window logs in, enters and then beats, sending its requests through a Door, which
 * files latencies and errors in the loop's tally. The controlling thread steers the run through
 * atomics in Shared, while tallies stay private to their loop and carry no lock. Report therefore
 * belongs after Stop, which has joined the loop threads.
 */
#include "site/window_load.h"

#include <utility>  // before the coroutine headers of this Boost, which need it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>

namespace corvalo::bench {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;

// Stands for "not set": as measure_from it lets no request count yet, as measure_to it leaves the
// measurement open-ended, and in last_good it marks a window that has not entered.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

// Times are kept as plain tick counts so that they fit in std::atomic<int64_t> and compare
// directly.
int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }
int64_t NowTicks() { return Ticks(Clock::now()); }
double MillisecondsBetween(int64_t from, int64_t to) {
  return std::chrono::duration<double, std::milli>(Clock::duration(to - from)).count();
}

std::string Encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Goes through unsigned char because a negative char would be undefined for isalnum and would
  // give a wrong index into hex. A space (0x20) becomes %20, and "a/b" becomes a%2Fb.
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The value of the field `name` in a page: value='...' or value=N.
std::string FieldValue(const std::string& page, const std::string& name) {
  const std::string key = "name='" + name + "' value=";
  size_t at = page.find(key);
  // An absent field and an empty value both give an empty string, so callers that must tell them
  // apart search the page first, as Window does for DATE_LASTEVENT.
  if (at == std::string::npos) return {};
  at += key.size();
  if (at < page.size() && page[at] == '\'') {
    ++at;
    return page.substr(at, page.find('\'', at) - at);
  }
  // An unquoted value ends at '>' or a space: value=42> gives 42. When neither follows, the length
  // passed is huge and substr cuts it to the rest of the page.
  return page.substr(at, page.find_first_of("> ", at) - at);
}

// Shared between one Send and its timer handler, which may outlive that Send. Both run on the
// loop's single thread, so plain bools are enough.
struct Watch {
  bool done = false;
  bool timed_out = false;
};

struct Answer {
  int status = 0;  // 0: no answer (connection lost, timed out)
  std::string body;
};

}  // namespace

int64_t LoadReport::errors_total() const {
  int64_t total = 0;
  for (const auto& [kind, count] : errors) total += count;
  return total;
}

// The atomics are what the controlling thread and the loop threads exchange while running. The
// options are fixed before the threads start, and stopped_at and running are touched only by the
// thread that calls Start, Stop and Report.
struct WindowLoad::Shared {
  LoadOptions options;
  std::atomic<int64_t> measure_from{kNever};
  std::atomic<int64_t> measure_to{kNever};
  std::atomic<int64_t> fault_over{0};
  std::atomic<bool> stopping{false};
  std::atomic<int> entered{0};
  std::atomic<int64_t> last_user_list{0};  // when a window last asked for its user list
  int64_t stopped_at = 0;
  std::vector<std::unique_ptr<Loop>> loops;
  bool running = false;

  // A request belongs to the measurement by its start, in a half-open range: with 100 to 200, a
  // start at 100 counts and one at 200 does not. One begun inside and answered after the end still
  // counts. Logins and entries count regardless, since they mostly happen before measuring begins.
  bool Counts(int64_t start, const std::string& kind) const {
    if (kind == "login" || kind == "entry") return true;
    return start >= measure_from.load() && start < measure_to.load();
  }
};

// One event loop and what its windows found. Only its own thread touches
// the tallies while it runs.
struct WindowLoad::Loop {
  Shared& shared;
  asio::io_context io{1};
  std::thread thread;
  std::atomic<int> active{0};
  LoadReport tally;
  // Needs no lock because Start puts all windows of a room, and so its talker, on the same loop.
  std::map<int, std::map<int, int64_t>> sent;  // room -> seq -> when its save was sent
  std::vector<int64_t> last_good;              // per window of this loop; kNever: never entered
  // Holds 0 until the first good beat after a MarkFaultOver.
  std::vector<int64_t> first_good_after_fault;

  explicit Loop(Shared& s) : shared(s) {}

  void CountError(const std::string& kind, const std::string& what, int64_t start) {
    if (shared.Counts(start, kind)) ++tally.errors[kind + ": " + what];
  }

  awaitable<void> Wait(std::chrono::milliseconds delay) {
    asio::steady_timer timer(io, delay);
    co_await timer.async_wait(use_awaitable);
  }
};

namespace {

// One kept-alive connection of a window, with its cookie.
class Door {
 public:
  Door(WindowLoad::Loop& loop, const LoadOptions& options)
      : loop_(loop), options_(options), socket_(loop.io), watchdog_(loop.io) {}

  awaitable<Answer> Send(const std::string& kind, http::verb verb, const std::string& target,
                         const std::string& form = {});
  std::string cookie;

 private:
  WindowLoad::Loop& loop_;
  const LoadOptions& options_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer watchdog_;
};

}  // namespace

// Defined outside the class: the Loop's members are needed.
awaitable<Answer> Door::Send(const std::string& kind, http::verb verb, const std::string& target,
                             const std::string& form) {
  http::request<http::string_body> request(verb, target, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(options_.port));
  request.set(http::field::user_agent, "corvalo-bench");
  if (!cookie.empty()) request.set(http::field::cookie, cookie);
  if (verb == http::verb::post) {
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = form;
  }
  request.prepare_payload();
  // Taken before connecting, so the latency of a first or reconnecting request includes the
  // connection set-up.
  const int64_t start = NowTicks();
  // The page's watchdog gives up on a frame after three refresh periods. The
  // flag outlives the request: an expiry already queued when the answer came
  // finds it done and leaves the next request's connection alone.
  auto watch = std::make_shared<Watch>();
  // A visitor waits for the lobby and the room to open as for any page, and
  // tries again only then: no watchdog there, so a slow entry is not repeated
  // into a storm.
  const bool page = kind == "login" || kind == "entry";
  watchdog_.expires_after(std::chrono::milliseconds(page ? 30000 : 3 * options_.refresh_ms));
  // Closing the socket makes the pending connect, write or read fail, which resumes Send in its
  // catch block; timed_out then tells a timeout from a lost connection. The raw socket pointer is
  // used only while done is false, that is, while Send is still suspended and its Door exists.
  watchdog_.async_wait([watch, socket = &socket_](const boost::system::error_code& error) {
    if (error || watch->done) return;
    watch->timed_out = true;
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  Answer answer;
  std::string failure;
  try {
    // The connection is reused for as long as it stays open. After a failure or an answer without
    // keep-alive the socket is closed, so the next Send connects afresh.
    if (!socket_.is_open()) {
      const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options_.port);
      co_await socket_.async_connect(endpoint, use_awaitable);
    }
    co_await http::async_write(socket_, request, use_awaitable);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A larger body makes the read fail, and the request is then counted as a "connection" error.
    parser.body_limit(16 * 1024 * 1024);
    co_await http::async_read(socket_, buffer, parser, use_awaitable);
    http::response<http::string_body> response = parser.release();
    for (const auto& field : response.base()) {
      if (field.name() == http::field::set_cookie) {
        const std::string value(field.value());
        // Keeps only the name=value part, so "sid=abc; Path=/" is sent back as "sid=abc". With
        // several Set-Cookie fields the last one wins.
        cookie = value.substr(0, value.find(';'));
      }
    }
    if (!response.keep_alive()) socket_.close();
    answer.status = static_cast<int>(response.result_int());
    answer.body = std::move(response.body());
  } catch (const std::exception&) {
    failure = watch->timed_out ? "timeout" : "connection";
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  // Set before cancel, because cancel cannot recall a handler that is already queued with success.
  watch->done = true;
  watchdog_.cancel();
  if (loop_.shared.Counts(start, kind)) {
    // Any complete answer gives a latency sample, a 4xx or 5xx included, which also counts as an
    // error below. A request without an answer gives only the error.
    if (failure.empty()) loop_.tally.latency_ms[kind].push_back(MillisecondsBetween(start, NowTicks()));
    if (!failure.empty()) {
      ++loop_.tally.errors[kind + ": " + failure];
    } else if (answer.status >= 400) {
      ++loop_.tally.errors[kind + ": " + std::to_string(answer.status)];
    }
  }
  co_return answer;
}

namespace {

using Loop = WindowLoad::Loop;

// Notes every message of the room a list shows for the first time.
void SeeMessages(Loop& loop, int room, const std::string& list, int& newest_seen) {
  const std::string marker = "m" + std::to_string(room) + "-";
  const int64_t now = NowTicks();
  // The comparison uses the value from before this list, so the order of the list does not matter:
  // with 4 seen and a list showing 7, 6, 5, all three count. Comparing with the moving newest_seen
  // would drop 6 and 5.
  const int seen_before = newest_seen;
  const auto& sent = loop.sent[room];
  for (size_t at = list.find(marker); at != std::string::npos; at = list.find(marker, at + 1)) {
    const int seq = std::atoi(list.c_str() + at + marker.size());
    if (seq <= seen_before) continue;
    newest_seen = std::max(newest_seen, seq);
    auto it = sent.find(seq);
    // The time of the save decides whether a delivery counts, not the time of this list. A number
    // with no recorded save is passed over.
    if (it != sent.end() && loop.shared.Counts(it->second, "CHAT_MSG_LIST")) {
      loop.tally.delivery_ms.push_back(MillisecondsBetween(it->second, now));
    }
  }
}

// A message a second in the room, through the talker window's session.
awaitable<void> Talker(Loop& loop, int room, std::string frame, std::string cookie) {
  ++loop.active;
  const LoadOptions& options = loop.shared.options;
  // A second connection with the same cookie, so posting does not wait for the window's own
  // requests.
  Door door(loop, options);
  door.cookie = cookie;
  auto next = Clock::now();
  for (int seq = 1; !loop.shared.stopping; ++seq) {
    const SavedMessage message{room, seq};
    const int64_t start = NowTicks();
    // Recorded before sending, since another window can list the message before the sender has its
    // answer.
    loop.sent[room][seq] = start;
    const Answer answer =
        co_await door.Send("CHAT_MSG_SAVE", http::verb::post, "/chat",
                           "QUERY=CHAT_MSG_SAVE" + frame + "&recipient=-1&FRAME_SRC=FBOTTOM&message=" + message.text());
    if (answer.status == 200) {
      // Tested before DISPLAY_LIST, so an answer holding both an alert and a list counts as
      // refused and stays out of the ledger. Acknowledged saves are recorded whether or not
      // measuring is on.
      if (answer.body.find("alert(") != std::string::npos) {
        loop.CountError("CHAT_MSG_SAVE", "refused", start);  // the sender was told
      } else if (answer.body.find("DISPLAY_LIST") != std::string::npos) {
        loop.tally.acknowledged.push_back(message);
      } else {
        loop.CountError("CHAT_MSG_SAVE", "unexpected answer", start);
      }
    }
    // Advances from the planned time, not from the answer, so request time does not stretch the
    // rhythm: an answer after 0.3 s leaves a wait of 0.7 s. After 2.4 s the plan is moved up to
    // now and the next message goes out without a wait.
    next += std::chrono::seconds(1);
    const auto now = Clock::now();
    if (next < now) next = now;  // a late answer does not bring a burst
    co_await loop.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(next - now));
  }
  --loop.active;
}

// Runs one window from login to the end of the run. It first repeats login and entry until the
// room page yields a chat index, then loops over sync, any list reloads the answer calls for, and
// a wait. A failed request leaves the state as it was, so the next beat simply tries again. The
// argument local is its slot in the loop's per-window vectors.
awaitable<void> Window(Loop& loop, int number, size_t local, int room, bool talker) {
  ++loop.active;
  const LoadOptions& options = loop.shared.options;
  const std::chrono::milliseconds refresh(options.refresh_ms);
  const std::string room_text = std::to_string(room);
  Door door(loop, options);
  std::string frame;
  // Enters, trying again at each beat until it can.
  while (!loop.shared.stopping) {
    const int64_t start = NowTicks();
    const Answer login = co_await door.Send("login", http::verb::post, "/login",
                                            "UserName=" + options.name_tag + "v" + std::to_string(number));
    if (login.status == 303) {
      const Answer entry = co_await door.Send("entry", http::verb::get, "/chat?room=" + room_text);
      const std::string index = FieldValue(entry.body, "ID_CHAT_INDEX");
      if (entry.status == 200 && !index.empty()) {
        frame = "&ID_ROOM=" + room_text + "&ID_CHAT_INDEX=" + Encode(index);
        break;
      }
      // Only what Send could not judge is added here: a 200 without an index, or below, a login
      // answered under 400 but not with 303. Lost connections and statuses from 400 up are already
      // counted by Send.
      if (entry.status == 200) loop.CountError("entry", "no chat index", start);
    } else if (login.status != 0 && login.status < 400) {
      loop.CountError("login", "refused", start);
    }
    co_await loop.Wait(refresh);
  }
  if (loop.shared.stopping) {
    --loop.active;
    co_return;
  }
  ++loop.shared.entered;
  // Replaces kNever, which is how Report knows that this window entered, even if no beat succeeds
  // later.
  loop.last_good[local] = NowTicks();
  // Only messages sent after the entry are news to this window.
  int newest_seen = loop.sent[room].empty() ? 0 : loop.sent[room].rbegin()->first;
  if (talker) asio::co_spawn(loop.io, Talker(loop, room, frame, door.cookie), asio::detached);
  // Seeding with the window's number repeats the same delays from run to run. At a refresh of 2000
  // ms the first beats spread over 0 to 1999 ms instead of following the arrivals; refresh_ms must
  // be above 0 for the remainder.
  std::mt19937 random(static_cast<unsigned>(number));
  co_await loop.Wait(std::chrono::milliseconds(random() % static_cast<unsigned>(options.refresh_ms)));

  std::string date_lastevent;
  int last_id_chat = 0;
  while (!loop.shared.stopping) {
    const int64_t start = NowTicks();
    const Answer sync = co_await door.Send("CHAT_SYNC", http::verb::post, "/chat",
                                           "QUERY=CHAT_SYNC" + frame + "&DATE_LASTEVENT=" + Encode(date_lastevent));
    if (sync.status == 200) {
      // The order of these tests matters: each beat gets at most one error, and only an answer
      // that passes all three counts as good. A 200 alone does not prove that the window still
      // takes part.
      if (sync.body.find("FormAutoRefresh") == std::string::npos) {
        loop.CountError("CHAT_SYNC", "no polling form", start);
      } else if (sync.body.find("top.close()") != std::string::npos ||
                 sync.body.find("top.open(") != std::string::npos) {
        loop.CountError("CHAT_SYNC", "window closed", start);  // told its visitor is gone
      } else if (sync.body.find("DISPLAY_LIST") == std::string::npos) {
        loop.CountError("CHAT_SYNC", "no room state", start);  // the database did not answer; it beats on
      } else {
        const int64_t now = NowTicks();
        loop.last_good[local] = now;
        // Stores only the first good beat since the latest MarkFaultOver. A second call sets
        // fault_over past the stored time, so the slot is filled anew. Before any call fault_over
        // is 0 and the slot stays 0.
        if (now >= loop.shared.fault_over && loop.first_good_after_fault[local] < loop.shared.fault_over) {
          loop.first_good_after_fault[local] = now;
        }
      }
      if (sync.body.find("name='DATE_LASTEVENT'") != std::string::npos) {
        date_lastevent = FieldValue(sync.body, "DATE_LASTEVENT");
      }
      const std::string marker = "if (LAST_ID_CHAT<";
      if (size_t at = sync.body.find(marker); at != std::string::npos) {
        const int newest = std::atoi(sync.body.c_str() + at + marker.size());
        if (last_id_chat < newest) {
          const Answer list =
              co_await door.Send("CHAT_MSG_LIST", http::verb::post, "/chat", "QUERY=CHAT_MSG_LIST" + frame);
          if (list.status == 200) {
            const std::string shown = FieldValue(list.body, "LAST_ID_CHAT");
            // Takes the number the list itself reports, which may be ahead of the beat: if the
            // beat said 41 and the list 43, a later beat saying 43 causes no reload. A failed load
            // leaves the old number, so the next beat asks again.
            last_id_chat = shown.empty() ? newest : std::atoi(shown.c_str());
            // The talker's own window gives no delivery samples.
            if (!talker) SeeMessages(loop, room, list.body, newest_seen);
          }
        }
      }
      if (sync.body.find("parent.FUSERS.document.FormRefresh.submit();") != std::string::npos) {
        loop.shared.last_user_list = NowTicks();
        co_await door.Send("CHAT_USER_LIST", http::verb::post, "/chat", "QUERY=CHAT_USER_LIST&ID_ROOM=" + room_text);
      }
    }
    // The wait starts after the last answer, so a slow site is asked less often than once per
    // refresh period.
    co_await loop.Wait(refresh);
  }
  --loop.active;
}

}  // namespace

WindowLoad::WindowLoad(LoadOptions options) : shared_(std::make_unique<Shared>()) {
  // Shared is filled before the loops are made, because each Loop keeps a reference to it and the
  // thread count comes from the options.
  shared_->options = std::move(options);
  for (int i = 0; i < std::max(1, shared_->options.threads); ++i)
    shared_->loops.push_back(std::make_unique<Loop>(*shared_));
}

WindowLoad::~WindowLoad() { Stop(); }

void WindowLoad::Start() {
  Shared& shared = *shared_;
  const LoadOptions& options = shared.options;
  const size_t room_count = options.rooms.size();
  const size_t loop_count = shared.loops.size();
  const auto begin = Clock::now();
  for (int number = 0; number < options.windows; ++number) {
    // Gives window i the room i % room_count, and that room's index picks the loop. With 5 rooms
    // and 4 loops, window 7 goes to room index 2 on loop 2, while room index 4 shares loop 0. The
    // rooms must not be empty when there are windows.
    const size_t room_index = static_cast<size_t>(number) % room_count;
    Loop& loop = *shared.loops[room_index % loop_count];
    // The per-window slots are all added before any thread starts, so the vectors no longer grow
    // while windows write to them.
    const size_t local = loop.last_good.size();
    loop.last_good.push_back(kNever);
    loop.first_good_after_fault.push_back(0);
    // Windows arrive over time, as visitors do, not all in one instant.
    const auto opens = begin + std::chrono::microseconds(static_cast<int64_t>(number) * 1000000 /
                                                         std::max(1, options.arrivals_per_second));
    // The first room_count windows land in different rooms, which gives one talker per room.
    // co_spawn keeps the lambda alive while its coroutine runs, so the captures stay valid across
    // the waits.
    asio::co_spawn(
        loop.io,
        [&loop, number, local, room = options.rooms[room_index],
         talker = options.talk && number < static_cast<int>(room_count), opens]() -> awaitable<void> {
          asio::steady_timer timer(loop.io, opens);
          co_await timer.async_wait(use_awaitable);
          co_await Window(loop, number, local, room, talker);
        },
        asio::detached);
  }
  for (auto& loop : shared.loops) {
    loop->thread = std::thread([&io = loop->io] {
      // Keeps run from returning when no work is left, so a loop ends only through the io.stop in
      // Stop.
      auto guard = asio::make_work_guard(io);
      io.run();
    });
  }
  shared.running = true;
}

int WindowLoad::WaitUntilEntered(double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (shared_->entered < shared_->options.windows && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return shared_->entered;
}

bool WindowLoad::WaitUntilUserListsQuiet(std::chrono::milliseconds quiet, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    // Before any reload last_user_list is 0 and the quiet time counts from the clock's epoch, so
    // the result means something only once windows have entered.
    if (MillisecondsBetween(shared_->last_user_list, NowTicks()) >= static_cast<double>(quiet.count())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void WindowLoad::BeginMeasure() { shared_->measure_from = NowTicks(); }
void WindowLoad::EndMeasure() { shared_->measure_to = NowTicks(); }
void WindowLoad::MarkFaultOver() { shared_->fault_over = NowTicks(); }

// Ends the run in a fixed order: close the measurement, note the time, raise the flag, let the
// coroutines finish, stop the loops, join. A second call returns at once, so the destructor may
// follow an explicit Stop.
void WindowLoad::Stop() {
  Shared& shared = *shared_;
  if (!shared.running) return;
  if (shared.measure_to == kNever) EndMeasure();
  shared.stopped_at = NowTicks();
  shared.stopping = true;
  // Each window ends after its current request and wait; then the loops stop.
  const auto deadline = Clock::now() + std::chrono::milliseconds(4 * shared.options.refresh_ms + 2000);
  for (auto& loop : shared.loops) {
    while (loop->active > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop->io.stop();
  }
  for (auto& loop : shared.loops) loop->thread.join();
  shared.running = false;
}

// Merges the loops' tallies and judges each window by its last good beat. It reads them without a
// lock, and the beating test rests on stopped_at, so both need Stop to have run first.
LoadReport WindowLoad::Report() const {
  const Shared& shared = *shared_;
  LoadReport report;
  const int64_t from = shared.measure_from, to = shared.measure_to;
  report.measured_seconds = from == kNever ? 0 : MillisecondsBetween(from, to == kNever ? NowTicks() : to) / 1000;
  // A window that beats had a good answer within the last four refresh periods of the run.
  const int64_t beating_since =
      shared.stopped_at -
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(4 * shared.options.refresh_ms)).count();
  for (const auto& loop : shared.loops) {
    for (const auto& [kind, values] : loop->tally.latency_ms) {
      auto& into = report.latency_ms[kind];
      into.insert(into.end(), values.begin(), values.end());
    }
    for (const auto& [kind, count] : loop->tally.errors) report.errors[kind] += count;
    report.delivery_ms.insert(report.delivery_ms.end(), loop->tally.delivery_ms.begin(), loop->tally.delivery_ms.end());
    report.acknowledged.insert(report.acknowledged.end(), loop->tally.acknowledged.begin(),
                               loop->tally.acknowledged.end());
    for (size_t i = 0; i < loop->last_good.size(); ++i) {
      if (loop->last_good[i] == kNever) continue;
      ++report.entered;
      // Without a MarkFaultOver every window passes. With one, a window needs a good beat since
      // then and must also still be beating at the end, so one that recovered and later fell
      // silent counts as stopped, yet keeps its recovery time.
      const bool recovered = shared.fault_over == 0 || loop->first_good_after_fault[i] >= shared.fault_over;
      if (loop->last_good[i] < beating_since || !recovered) ++report.stopped;
      if (shared.fault_over != 0 && recovered) {
        report.recovery_ms.push_back(MillisecondsBetween(shared.fault_over, loop->first_good_after_fault[i]));
      }
    }
  }
  return report;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Takes the element at p * size rounded down, without interpolation: for 4 values, 0.5 gives
  // index 2, the third smallest. The cap keeps p = 1 inside the vector.
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// Takes the report by non-const reference because Percentile sorts its vectors in place.
void PrintReport(LoadReport& report) {
  std::printf("  %-16s %9s %9s %9s %9s\n", "request", "count", "per s", "p50 ms", "p99 ms");
  for (auto& [kind, values] : report.latency_ms) {
    // Logins and entries are collected outside the measured period too, so a rate over
    // measured_seconds would be meaningless; they show "-", as does everything when nothing was
    // measured.
    const double seconds =
        kind == "login" || kind == "entry" || report.measured_seconds <= 0 ? 0 : report.measured_seconds;
    char rate[32] = "-";
    if (seconds > 0) std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(values.size()) / seconds);
    std::printf("  %-16s %9zu %9s %9.2f %9.2f\n", kind.c_str(), values.size(), rate, Percentile(values, 0.5),
                Percentile(values, 0.99));
  }
  if (report.errors.empty()) std::printf("  errors: none\n");
  for (const auto& [kind, count] : report.errors)
    std::printf("  error %-34s %8lld\n", kind.c_str(), static_cast<long long>(count));
  std::printf(
      "  delivery (save sent to first list that shows it, every new message): %zu seen, p50 %.0f ms, p99 %.0f ms\n",
      report.delivery_ms.size(), Percentile(report.delivery_ms, 0.5), Percentile(report.delivery_ms, 0.99));
  std::printf("  windows entered %d, not beating at the end %d\n", report.entered, report.stopped);
}

}  // namespace corvalo::bench
