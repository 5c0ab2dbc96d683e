#include "site/window_load.h"

#include <poll.h>

#include <utility>  // before the coroutine headers of this Boost, which need it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "site/browser_headers.h"
#include "site/page_reading.h"

namespace corvalo::bench {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr size_t kConnectionsPerHost = 6;  // a browser's pool for one host
constexpr int kEntryReloads = 3;            // a visitor's reloads of an entry page that did not come

int64_t Ticks(Clock::time_point at) { return at.time_since_epoch().count(); }
int64_t NowTicks() { return Ticks(Clock::now()); }
double MillisecondsBetween(int64_t from, int64_t to) {
  return std::chrono::duration<double, std::milli>(Clock::duration(to - from)).count();
}
int64_t TicksOf(std::chrono::milliseconds span) {
  return std::chrono::duration_cast<Clock::duration>(span).count();
}

// The QUERY a request carries, in its target's query or its form.
std::string QueryOf(const std::string& target, const std::string& body) {
  for (const std::string* text : {&target, &body}) {
    for (size_t at = text->find("QUERY="); at != std::string::npos; at = text->find("QUERY=", at + 1)) {
      if (at != 0 && (*text)[at - 1] != '&' && (*text)[at - 1] != '?') continue;
      const size_t from = at + 6;
      return text->substr(from, text->find('&', from) - from);
    }
  }
  return {};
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
  std::string location;
  std::string cookie;  // a Set-Cookie's "name=value", "" for none
};

// Kinds counted whenever they happen: a window's entry comes before the
// measured stretch.
bool EntryKind(const std::string& kind) {
  return kind == "lobby" || kind == "login" || kind == "entry" || kind == "CHAT_FRAME" || kind == "frame" ||
         kind == "image" || kind == "whole entry";
}

}  // namespace

int64_t LoadReport::errors_total() const {
  int64_t total = 0;
  for (const auto& [kind, count] : errors) total += count;
  return total;
}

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

  bool Counts(int64_t start, const std::string& kind) const {
    if (EntryKind(kind)) return true;
    return start >= measure_from.load() && start < measure_to.load();
  }
};

namespace {
struct Browser;
}

// One event loop and what its windows found. Only its own thread touches
// the tallies while it runs.
struct WindowLoad::Loop {
  Shared& shared;
  asio::io_context io{1};
  std::thread thread;
  std::atomic<int> active{0};
  LoadReport tally;
  struct Sent {
    int64_t sent = 0;
    int64_t answered = 0;  // 0 until the answer came
  };
  std::map<int, std::map<int, Sent>> sent;  // room -> seq -> its save
  std::map<int, int> last_seq;              // room -> the last message number given out
  std::vector<int64_t> last_good;           // per window of this loop; kNever: never entered
  std::vector<int64_t> first_good_after_fault;
  std::map<int, std::shared_ptr<Browser>> windows;  // by window number, once entered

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

using Loop = WindowLoad::Loop;

// A frame of the window: the address its document came from and the page.
struct FramePage {
  std::string url;
  std::string body;
  bool busy = false;       // a load of it is on its way
  int64_t last_well = 0;   // when it last held its form (the watchdog's view)
};

// One kept-alive connection of a window.
class Door {
 public:
  Door(Loop& loop, const asio::ip::address_v4& from) : loop_(loop), from_(from), socket_(loop.io) {}
  awaitable<Answer> Send(http::request<http::string_body>& request, std::chrono::milliseconds patience,
                         std::string& failure);
  bool open() const { return socket_.is_open(); }
  // Whether the host has closed this idle connection (or sent on it unasked).
  bool PeerClosed() {
    pollfd ready{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
    return ::poll(&ready, 1, 0) != 0;
  }

 private:
  Loop& loop_;
  asio::ip::address_v4 from_;
  asio::ip::tcp::socket socket_;
};

awaitable<Answer> Door::Send(http::request<http::string_body>& request, std::chrono::milliseconds patience,
                             std::string& failure) {
  // The flag outlives the request: an expiry already queued when the answer
  // came finds it done and leaves the next request's connection alone.
  auto watch = std::make_shared<Watch>();
  asio::steady_timer watchdog(loop_.io, patience);
  watchdog.async_wait([watch, socket = &socket_](const boost::system::error_code& error) {
    if (error || watch->done) return;
    watch->timed_out = true;
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  Answer answer;
  // A kept-alive connection the host closed while idle fails before any byte
  // of an answer: the request goes again once on a new one, as a browser's does.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool reused = socket_.is_open();
    bool answer_began = false;
    bool failed = false;
    try {
      if (!socket_.is_open()) {
        const uint16_t port = loop_.shared.options.port;
        socket_.open(asio::ip::tcp::v4());
        socket_.bind(asio::ip::tcp::endpoint(from_, 0));
        co_await socket_.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
                                       use_awaitable);
      }
      co_await http::async_write(socket_, request, use_awaitable);
      boost::beast::flat_buffer buffer;
      http::response_parser<http::string_body> parser;
      parser.body_limit(16 * 1024 * 1024);
      boost::system::error_code read_error;
      co_await http::async_read(socket_, buffer, parser, asio::redirect_error(use_awaitable, read_error));
      answer_began = parser.got_some() || buffer.size() > 0;
      if (read_error) throw boost::system::system_error(read_error);
      http::response<http::string_body> response = parser.release();
      for (const auto& field : response.base()) {
        if (field.name() == http::field::set_cookie) {
          const std::string value(field.value());
          answer.cookie = value.substr(0, value.find(';'));
        } else if (field.name() == http::field::location) {
          answer.location = std::string(field.value());
        }
      }
      if (!response.keep_alive()) socket_.close();
      answer.status = static_cast<int>(response.result_int());
      answer.body = std::move(response.body());
    } catch (const std::exception&) {
      failed = true;
      boost::system::error_code ignored;
      socket_.close(ignored);
    }
    if (!failed) break;
    if (!reused || answer_began || watch->timed_out || attempt == 1) {
      failure = watch->timed_out ? "timeout" : "connection";
      break;
    }
  }
  watch->done = true;
  watchdog.cancel();
  co_return answer;
}

// One chat window: its session, its connections, its frames and its cache.
struct Browser {
  Loop& loop;
  int number;
  size_t local;
  int room;
  bool talker;
  asio::ip::address_v4 address;
  std::string host;    // "127.0.0.1:PORT", as the Host header says
  std::string origin;  // "http://" + host
  std::string cookie;
  std::vector<std::unique_ptr<Door>> idle;  // the most recently used last
  size_t doors = 0;                         // open or in use
  std::vector<asio::steady_timer*> waiting;  // requests waiting for a connection
  std::map<std::string, FramePage> frames;   // by frame name
  std::set<std::string> images;              // the cache: each image loaded once
  std::map<std::string, std::string> sources;  // each frame's SRC, as the frameset gave it
  int newest_seen = 0;

  Browser(Loop& l, int n, size_t i, int r, bool t) : loop(l), number(n), local(i), room(r), talker(t) {
    host = "127.0.0.1:" + std::to_string(l.shared.options.port);
    origin = "http://" + host;
    const uint32_t at = l.shared.options.own_addresses
                            ? 0x7f000002u + static_cast<uint32_t>(l.shared.options.first_number + n)
                            : 0x7f000001u;
    address = asio::ip::address_v4(at);
  }

  std::string Url(const std::string& target) const {
    return target.rfind("http", 0) == 0 ? target : origin + target;
  }

  awaitable<std::unique_ptr<Door>> TakeDoor() {
    // A browser's pool lets go of the idle connections the host has closed
    // when it hands one out; kept, each would hold a descriptor here.
    for (auto door = idle.begin(); door != idle.end();) {
      if ((*door)->PeerClosed()) {
        door = idle.erase(door);
        --doors;
      } else {
        ++door;
      }
    }
    for (;;) {
      if (!idle.empty()) {
        std::unique_ptr<Door> door = std::move(idle.back());
        idle.pop_back();
        co_return door;
      }
      if (doors < kConnectionsPerHost) {
        ++doors;
        co_return std::make_unique<Door>(loop, address);
      }
      asio::steady_timer wait(loop.io, Clock::time_point::max());
      waiting.push_back(&wait);
      boost::system::error_code ignored;
      co_await wait.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
  }

  void GiveBack(std::unique_ptr<Door> door) {
    if (door->open()) {
      idle.push_back(std::move(door));
    } else {
      --doors;  // a broken connection is not reused: the next request opens a new one
    }
    if (!waiting.empty()) {
      asio::steady_timer* next = waiting.front();
      waiting.erase(waiting.begin());
      next->cancel();
    }
  }

  // Sends one request of kind `kind` with a browser's headers and tallies it.
  // Parameters by value: a coroutine keeps its own copies.
  awaitable<Answer> Fetch(std::string kind, std::string method, std::string target, std::string body,
                          RequestShape shape, std::string frame) {
    const LoadOptions& options = loop.shared.options;
    http::request<http::string_body> request(method == "POST" ? http::verb::post : http::verb::get, target, 11);
    const auto headers = BrowserHeaders(shape, host, cookie, body.size());
    for (const auto& [name, value] : headers) request.set(name, value);
    if (shape.post) request.body() = body;
    // A visitor waits for the lobby and the room to open as for any page;
    // the frameset's watchdog gives up on a frame after three periods.
    const auto patience =
        EntryKind(kind) ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(3 * options.refresh_ms);
    const int64_t start = NowTicks();
    std::unique_ptr<Door> door = co_await TakeDoor();
    std::string failure;
    Answer answer = co_await door->Send(request, patience, failure);
    GiveBack(std::move(door));
    if (!answer.cookie.empty()) cookie = answer.cookie;
    if (loop.shared.Counts(start, kind)) {
      if (failure.empty()) {
        loop.tally.latency_ms[kind].push_back(MillisecondsBetween(start, NowTicks()));
        if (answer.status >= 400) ++loop.tally.errors[kind + ": " + std::to_string(answer.status)];
      } else {
        ++loop.tally.errors[kind + ": " + failure];
      }
    }
    if (options.trace) {
      TracedRequest traced;
      traced.window = number;
      traced.method = method;
      traced.target = target;
      traced.query = QueryOf(target, body);
      traced.frame = frame;
      traced.header_bytes = HeaderBytes(headers);
      traced.status = answer.status;
      options.trace(traced);
    }
    co_return answer;
  }

  // Loads each image of `page` not in the cache yet, one after the other
  // on the pool (a browser asks for them as it reads the page).
  awaitable<void> LoadImages(std::string page, std::string referer) {
    for (const std::string& image : ImageSources(page)) {
      if (!images.insert(image).second) continue;
      RequestShape shape{Fetched::kImage, false, false, false, referer};
      co_await Fetch("image", "GET", image, "", shape, "");
    }
  }

  // Submits `form` from the document at `referer` into its target frame (or
  // `frame`), keeps the answer as that frame's page and loads its images.
  awaitable<Answer> Submit(std::string kind, PageForm form, std::string frame, std::string referer,
                           bool by_visitor) {
    const std::string into = form.target.empty() ? frame : form.target;
    RequestShape shape{into.empty() ? Fetched::kTopPage : Fetched::kFrame, form.method == "POST", false, by_visitor,
                       referer};
    std::string target = form.action;
    std::string body = form.Body();
    if (form.method != "POST") {
      target += (target.find('?') == std::string::npos ? "?" : "&") + body;
      body.clear();
    }
    Answer answer = co_await Fetch(kind, form.method, target, body, shape, into);
    if (answer.status != 0 && !into.empty()) {
      FramePage& page = frames[into];
      page.url = Url(target);
      page.body = answer.body;
      co_await LoadImages(answer.body, page.url);
    }
    co_return answer;
  }

  // Loads frame `name` from its SRC, as the frameset does.
  awaitable<Answer> LoadFrame(std::string kind, std::string name) {
    const std::string source = sources[name];
    RequestShape shape{Fetched::kFrame, false, false, false, origin + "/chat"};
    Answer answer = co_await Fetch(kind, "GET", source, "", shape, name);
    FramePage& page = frames[name];
    page.url = Url(source);
    page.body = answer.status != 0 ? answer.body : std::string();
    if (answer.status != 0) co_await LoadImages(answer.body, page.url);
    co_return answer;
  }
};

// Notes every message of the room a list shows for the first time.
void SeeMessages(Loop& loop, int room, const std::string& list, int& newest_seen) {
  const std::string marker = "m" + std::to_string(room) + "-";
  const int64_t now = NowTicks();
  const int seen_before = newest_seen;
  const auto& sent = loop.sent[room];
  for (size_t at = list.find(marker); at != std::string::npos; at = list.find(marker, at + 1)) {
    const int seq = std::atoi(list.c_str() + at + marker.size());
    if (seq <= seen_before) continue;
    newest_seen = std::max(newest_seen, seq);
    auto it = sent.find(seq);
    if (it != sent.end() && loop.shared.Counts(it->second.sent, "CHAT_MSG_LIST")) {
      loop.tally.delivery_ms.push_back(MillisecondsBetween(it->second.sent, now));
      if (it->second.answered != 0 && it->second.answered <= now) {
        loop.tally.delivery_from_answer_ms.push_back(MillisecondsBetween(it->second.answered, now));
      }
    }
  }
}

// Awaits until `pending` tasks spawned on the loop have called Done.
struct Join {
  int pending = 0;
  asio::steady_timer timer;
  explicit Join(asio::io_context& io) : timer(io, Clock::time_point::max()) {}
  void Done() {
    if (--pending == 0) timer.cancel();
  }
  awaitable<void> Wait() {
    while (pending > 0) {
      boost::system::error_code ignored;
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ignored));
    }
  }
};

bool ListShown(const FramePage& list) { return FindForm(list.body, "FormRefresh").has_value(); }

// The list frame reloads through `form` (a DISPLAY_LIST of the sync page or
// of a save's answer); one that ends without its form is loaded again from
// its SRC three periods after it was last well, as the watchdog does.
awaitable<void> ReloadList(std::shared_ptr<Browser> w, PageForm form, std::string referer, bool by_visitor) {
  Loop& loop = w->loop;
  const auto period = std::chrono::milliseconds(loop.shared.options.refresh_ms);
  FramePage& list = w->frames["FLIST"];
  list.busy = true;
  Answer answer = co_await w->Submit("CHAT_MSG_LIST", form, "FLIST", referer, by_visitor);
  while (!loop.shared.stopping && (answer.status != 200 || !ListShown(list))) {
    const int64_t due = list.last_well + TicksOf(3 * period);
    const int64_t now = NowTicks();
    if (due > now) co_await loop.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(due - now)));
    list.last_well = NowTicks();
    answer = co_await w->LoadFrame("CHAT_MSG_LIST", "FLIST");
  }
  if (ListShown(list)) {
    list.last_well = NowTicks();
    if (!w->talker) SeeMessages(loop, w->room, list.body, w->newest_seen);
  }
  list.busy = false;
}

// The watchdog's load of a list frame that holds no form (it failed at the
// entry and no news asked for it since).
awaitable<void> WatchList(std::shared_ptr<Browser> w) {
  FramePage& list = w->frames["FLIST"];
  list.busy = true;
  list.last_well = NowTicks();
  co_await w->LoadFrame("CHAT_MSG_LIST", "FLIST");
  if (ListShown(list)) {
    list.last_well = NowTicks();
    if (!w->talker) SeeMessages(w->loop, w->room, list.body, w->newest_seen);
  }
  list.busy = false;
}

awaitable<void> ReloadUsers(std::shared_ptr<Browser> w, PageForm form) {
  FramePage& users = w->frames["FUSERS"];
  users.busy = true;
  w->loop.shared.last_user_list = NowTicks();
  co_await w->Submit("CHAT_USER_LIST", form, "FUSERS", users.url, false);
  users.busy = false;
}

awaitable<void> PostQuit(std::shared_ptr<Browser> w, PageForm form, std::string referer) {
  co_await w->Submit("CHAT_QUIT", form, "FHIDE", referer, false);
}

// A save through the message form; the answer's onload reloads the
// sender's own list.
awaitable<void> Save(std::shared_ptr<Browser> w, std::string text, int seq) {
  Loop& loop = w->loop;
  FramePage& bottom = w->frames["FBOTTOM"];
  std::optional<PageForm> form = FindForm(bottom.body, "form_send");
  if (!form) co_return;
  form->Set("message", text);
  form->Set("CHATICON", "");
  form->Set("recipient", "-1");
  const int64_t start = NowTicks();
  if (seq > 0) loop.sent[w->room][seq].sent = start;
  const Answer answer = co_await w->Submit("CHAT_MSG_SAVE", *form, "FHIDE", bottom.url, true);
  if (answer.status != 200) co_return;
  if (answer.body.find("alert(") != std::string::npos) {
    loop.CountError("CHAT_MSG_SAVE", "refused", start);  // the sender was told
    co_return;
  }
  std::optional<PageForm> reload = FindForm(answer.body, "DISPLAY_LIST");
  if (!reload) {
    loop.CountError("CHAT_MSG_SAVE", "unexpected answer", start);
    co_return;
  }
  if (seq > 0) {
    loop.sent[w->room][seq].answered = NowTicks();
    loop.tally.acknowledged.push_back(SavedMessage{w->room, seq});
  }
  if (!w->frames["FLIST"].busy) {
    co_await ReloadList(w, *reload, w->frames["FHIDE"].url, true);
  }
}

// The room's message a second comes from its talkers in turn: talker t of
// T posts every T seconds, t seconds after the first.
awaitable<void> Talker(std::shared_ptr<Browser> w, int turn) {
  Loop& loop = w->loop;
  ++loop.active;
  const int talkers = std::max(1, loop.shared.options.talkers_per_room);
  co_await loop.Wait(std::chrono::milliseconds(1000 * turn));
  auto next = Clock::now();
  while (!loop.shared.stopping) {
    const int seq = ++loop.last_seq[w->room];
    const SavedMessage message{w->room, seq};
    co_await Save(w, message.text(), seq);
    next += std::chrono::seconds(talkers);
    const auto now = Clock::now();
    if (next < now) next = now;  // a late answer does not bring a burst
    co_await loop.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(next - now));
  }
  --loop.active;
}

// The whole entry, from the lobby to the last image of the frames; whether
// the window is in its room.
awaitable<bool> Enter(std::shared_ptr<Browser> w) {
  Loop& loop = w->loop;
  const LoadOptions& options = loop.shared.options;
  const int64_t start = NowTicks();
  const std::string lobby_url = w->origin + "/";
  RequestShape typed{Fetched::kTopPage, false, true, true, ""};
  const Answer lobby = co_await w->Fetch("lobby", "GET", "/", "", typed, "");
  std::optional<PageForm> login = FindForm(lobby.body, "/login");
  if (lobby.status != 200 || !login) co_return false;
  login->Set("UserName", options.name_tag + "v" + std::to_string(options.first_number + w->number));
  const Answer logged = co_await w->Submit("login", *login, "", lobby_url, true);
  if (logged.status != 303) {
    if (logged.status != 0 && logged.status < 400) loop.CountError("login", "refused", start);
    co_return false;
  }
  // The 303 is followed as the browser follows it, to the lobby again.
  RequestShape follow{Fetched::kTopPage, false, false, true, lobby_url};
  // Named: a conditional's temporary inside a co_await is destroyed twice by GCC 12.
  const std::string then = logged.location.empty() ? std::string("/") : logged.location;
  co_await w->Fetch("lobby", "GET", then, "", follow, "");
  const std::string room_target = "/chat?room=" + std::to_string(w->room);
  // A page of the entry that did not come (no connection, a time-out, a
  // host's 5xx) is loaded again by its visitor a period later, as a reload
  // does, a few times before going back to the lobby.
  const auto period = std::chrono::milliseconds(options.refresh_ms);
  auto failed = [](const Answer& answer) { return answer.status == 0 || answer.status >= 500; };
  Answer entry = co_await w->Fetch("entry", "GET", room_target, "", typed, "");
  for (int reload = 0; reload < kEntryReloads && failed(entry) && !loop.shared.stopping; ++reload) {
    co_await loop.Wait(period);
    entry = co_await w->Fetch("entry", "GET", room_target, "", typed, "");
  }
  std::optional<PageForm> redirect = FindForm(entry.body, "REDIRECT_FRAME");
  if (entry.status != 200) co_return false;
  if (!redirect) {
    loop.CountError("entry", "no chat index", start);
    co_return false;
  }
  Answer frameset = co_await w->Submit("CHAT_FRAME", *redirect, "", w->Url(room_target), false);
  for (int reload = 0; reload < kEntryReloads && failed(frameset) && !loop.shared.stopping; ++reload) {
    co_await loop.Wait(period);
    frameset = co_await w->Submit("CHAT_FRAME", *redirect, "", w->Url(room_target), false);
  }
  const auto frames = FrameSources(frameset.body);
  if (frameset.status != 200 || frames.empty()) {
    if (frameset.status == 200) loop.CountError("CHAT_FRAME", "no frames", start);
    co_return false;
  }
  // The frames load side by side on the window's connections. Once the
  // frameset stands the visitor is in the room: a frame that failed stays
  // empty, and the watchdog loads the heartbeat and the list again.
  Join join(loop.io);
  bool all = true;
  for (const auto& [name, source] : frames) {
    w->sources[name] = source;
    ++join.pending;
    asio::co_spawn(
        loop.io,
        [w, &join, &all, name = name]() -> awaitable<void> {
          const Answer answer = co_await w->LoadFrame("frame", name);
          if (answer.status != 200) all = false;
          join.Done();
        },
        asio::detached);
  }
  co_await join.Wait();
  if (!all) {
    loop.CountError("whole entry", "a frame failed", start);
    co_return true;
  }
  if (loop.shared.Counts(start, "whole entry")) {
    loop.tally.latency_ms["whole entry"].push_back(MillisecondsBetween(start, NowTicks()));
  }
  co_return true;
}

// Reads a sync page as the browser runs its scripts: a list reload when the
// room holds a newer message than the list shows, a user list reload when
// presence changed, form_quit for each visitor timed out.
void RunSyncScripts(const std::shared_ptr<Browser>& w, const FramePage& sync) {
  Loop& loop = w->loop;
  const std::string& body = sync.body;
  FramePage& list = w->frames["FLIST"];
  const std::string marker = "if (LAST_ID_CHAT<";
  if (size_t at = body.find(marker); at != std::string::npos) {
    std::optional<PageForm> list_form = FindForm(list.body, "FormRefresh");
    std::optional<PageForm> display = FindForm(body, "DISPLAY_LIST");
    const int newest = std::atoi(body.c_str() + at + marker.size());
    if (list_form && display && !list.busy && std::atoi(list_form->Value("LAST_ID_CHAT").c_str()) < newest) {
      asio::co_spawn(loop.io, ReloadList(w, *display, sync.url, false), asio::detached);
    }
  }
  const auto period = std::chrono::milliseconds(loop.shared.options.refresh_ms);
  if (!list.busy && !ListShown(list) && NowTicks() - list.last_well > TicksOf(3 * period)) {
    asio::co_spawn(loop.io, WatchList(w), asio::detached);
  }
  if (body.find("parent.FUSERS.document.FormRefresh.submit();") != std::string::npos) {
    FramePage& users = w->frames["FUSERS"];
    std::optional<PageForm> refresh = FindForm(users.body, "FormRefresh");
    if (refresh && !users.busy) asio::co_spawn(loop.io, ReloadUsers(w, *refresh), asio::detached);
  }
  const std::vector<std::string> gone = TimedOutUsers(body);
  if (!gone.empty()) {
    std::optional<PageForm> quit = FindForm(body, "form_quit");
    for (const std::string& user : gone) {
      if (!quit) break;
      PageForm one = *quit;
      one.Set("ID_USER", user);
      asio::co_spawn(loop.io, PostQuit(w, one, sync.url), asio::detached);
    }
  }
}

awaitable<void> Window(Loop& loop, int number, size_t local, int room, bool talker) {
  ++loop.active;
  const LoadOptions& options = loop.shared.options;
  const std::chrono::milliseconds refresh(options.refresh_ms);
  auto w = std::make_shared<Browser>(loop, number, local, room, talker);
  // Enters, trying again from the lobby a period after a failed attempt; the
  // browser keeps its cookie, so the next login replaces its own session.
  while (!loop.shared.stopping) {
    if (co_await Enter(w)) break;
    w->frames.clear();
    co_await loop.Wait(refresh);
  }
  if (loop.shared.stopping) {
    --loop.active;
    co_return;
  }
  ++loop.shared.entered;
  loop.last_good[local] = NowTicks();
  loop.windows[number] = w;
  // Only messages sent after the entry are news to this window.
  w->newest_seen = loop.sent[room].empty() ? 0 : loop.sent[room].rbegin()->first;
  if (talker) {
    const int turn = number / static_cast<int>(options.rooms.size());
    asio::co_spawn(loop.io, Talker(w, turn), asio::detached);
  }

  FramePage& sync = w->frames["FSYNC"];
  sync.last_well = w->frames["FLIST"].last_well = NowTicks();
  int64_t start = NowTicks();
  while (!loop.shared.stopping) {
    const bool answered = !sync.body.empty();
    std::optional<PageForm> polling = FindForm(sync.body, "FormAutoRefresh");
    if (answered) {
      if (!polling) {
        loop.CountError("CHAT_SYNC", "no polling form", start);
      } else if (sync.body.find("top.close()") != std::string::npos ||
                 sync.body.find("top.open(") != std::string::npos) {
        loop.CountError("CHAT_SYNC", "window closed", start);  // told its visitor is gone
      } else if (sync.body.find("DISPLAY_LIST") == std::string::npos) {
        loop.CountError("CHAT_SYNC", "no room state", start);  // the database did not answer; it beats on
      } else {
        const int64_t now = NowTicks();
        loop.last_good[local] = now;
        if (now >= loop.shared.fault_over && loop.first_good_after_fault[local] < loop.shared.fault_over) {
          loop.first_good_after_fault[local] = now;
        }
      }
    }
    if (polling) {
      sync.last_well = NowTicks();
      RunSyncScripts(w, sync);
      // The page's timer starts once it has been read.
      co_await loop.Wait(refresh);
      if (loop.shared.stopping) break;
      start = NowTicks();
      sync.busy = true;
      const Answer answer = co_await w->Submit("CHAT_SYNC", *polling, "FSYNC", sync.url, false);
      sync.busy = false;
      if (answer.status == 0) sync.body.clear();
    } else {
      // No form in the frame: the watchdog loads it again from its SRC,
      // three periods after it was last well, on a new connection.
      const int64_t due = sync.last_well + TicksOf(3 * refresh);
      const int64_t now = NowTicks();
      if (due > now) co_await loop.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(due - now)));
      if (loop.shared.stopping) break;
      sync.last_well = NowTicks();
      start = NowTicks();
      const Answer answer = co_await w->LoadFrame("CHAT_SYNC", "FSYNC");
      if (answer.status == 0) sync.body.clear();
    }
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
    const size_t room_index = static_cast<size_t>(number) % room_count;
    Loop& loop = *shared.loops[room_index % loop_count];
    const size_t local = loop.last_good.size();
    loop.last_good.push_back(kNever);
    loop.first_good_after_fault.push_back(0);
    // Windows arrive over time, as visitors do, not all in one instant.
    const auto opens = begin + std::chrono::microseconds(static_cast<int64_t>(number) * 1000000 /
                                                         std::max(1, options.arrivals_per_second));
    asio::co_spawn(
        loop.io,
        [&loop, number, local, room = options.rooms[room_index],
         talker = options.talk && number < static_cast<int>(room_count) * std::max(1, options.talkers_per_room), opens]() -> awaitable<void> {
          asio::steady_timer timer(loop.io, opens);
          co_await timer.async_wait(use_awaitable);
          co_await Window(loop, number, local, room, talker);
        },
        asio::detached);
  }
  for (auto& loop : shared.loops) {
    loop->thread = std::thread([&io = loop->io] {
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

void WindowLoad::Say(int window, const std::string& text) {
  for (auto& loop : shared_->loops) {
    asio::post(loop->io, [&loop = *loop, window, text] {
      auto it = loop.windows.find(window);
      if (it != loop.windows.end()) asio::co_spawn(loop.io, Save(it->second, text, 0), asio::detached);
    });
  }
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
    report.delivery_from_answer_ms.insert(report.delivery_from_answer_ms.end(),
                                          loop->tally.delivery_from_answer_ms.begin(),
                                          loop->tally.delivery_from_answer_ms.end());
    report.acknowledged.insert(report.acknowledged.end(), loop->tally.acknowledged.begin(),
                               loop->tally.acknowledged.end());
    for (size_t i = 0; i < loop->last_good.size(); ++i) {
      if (loop->last_good[i] == kNever) continue;
      ++report.entered;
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

void PrintReport(LoadReport& report) {
  std::printf("  %-16s %9s %9s %9s %9s\n", "request", "count", "per s", "p50 ms", "p99 ms");
  for (auto& [kind, values] : report.latency_ms) {
    const double seconds =
        EntryKind(kind) || report.measured_seconds <= 0 ? 0 : report.measured_seconds;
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
  std::printf("  delivery from the save's answer: %zu seen, p50 %.0f ms, p99 %.0f ms\n",
              report.delivery_from_answer_ms.size(), Percentile(report.delivery_from_answer_ms, 0.5),
              Percentile(report.delivery_from_answer_ms, 0.99));
  std::printf("  windows entered %d, not beating at the end %d\n", report.entered, report.stopped);
}

}  // namespace corvalo::bench
