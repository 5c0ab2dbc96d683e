// A load of chat windows as browsers make it: every visitor polls the
// synchronisation frame every RefreshRate milliseconds and reloads its
// message list and user list when the answer says so; one visitor per room
// posts a message every second; /healthz is probed all along.
//
// Prints, per kind of request, the count, the rate, p50 and p99 latency and
// the errors over the time after the warm-up (logins and entries are counted
// from the start), and the delay from a message's save to its first appearance in
// the other visitors' lists. Not a test: run it against a `corvalo serve`:
//
//   corvalo_heartbeat --port 8080 --db sqlite3://db=load.db --visitors 1000 --rooms 100 --seconds 60
//
// --db is the server's database: the rooms 1..R are added there when missing.
#include <utility>  // before the coroutine headers of this Boost, which need it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/recordset.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

// The defaults of the command line. main insists only on db; rooms and refresh_ms are used as
// divisors in Visitor, so both must be above 0.
struct Options {
  uint16_t port = 8080;
  std::string db;
  int visitors = 1000;
  int rooms = 100;
  int seconds = 60;
  int refresh_ms = 2000;
  int warmup = 10;  // seconds of logins and entries left out of the figures
};

// Filled by Browser::Send and SeeMessages while the load runs, then read by main. The maps gain a
// kind on its first use, so a kind that never occurred has no entry.
struct Stats {
  std::map<std::string, std::vector<double>> latencies_ms;  // by QUERY
  std::map<std::string, int> errors;
  std::vector<double> delivery_ms;  // save to first appearance in another visitor's list
};

// The io_context runs on one thread, so the shared state needs no lock.
struct World {
  Options options;
  Stats stats;
  // Requests begun before this moment are left out of the latencies, logins and entries excepted;
  // messages posted before it are left out of the delivery delays.
  Clock::time_point measure_from;
  // The loops look at it only between rounds, so a request or wait under way at the deadline still
  // runs to its end.
  Clock::time_point deadline;
  // posted[room][seq]: when the message "m<room>-<seq>" was saved.
  std::vector<std::map<int, Clock::time_point>> posted;
};

// Percent-encodes a form value byte by byte: ':' is 0x3A, so the high half picks '3' and the low
// half 'A', giving "%3A". The loop variable is unsigned because isalnum must not be given a
// negative value and the shifts index the table.
std::string Encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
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

// The value='...' that follows `name='FIELD'` in a page, or "".
std::string FieldValue(const std::string& page, const std::string& field) {
  // The quote that ends the value ends the search as well: name='LAST_ID_CHAT' value='42' gives
  // "42". The text comes back as it stands in the page, so it has to go through Encode before it
  // is sent in a form.
  const std::string key = "name='" + field + "' value='";
  size_t at = page.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return page.substr(at, page.find('\'', at) - at);
}

// One connection and the session cookie that goes with it. Requests must follow one another, since
// a second Send before the first has ended would mix its bytes into the same socket; whoever needs
// to send in parallel takes a Browser of its own.
class Browser {
 public:
  Browser(World& world, asio::io_context& io) : world_(world), socket_(io) {}

  awaitable<void> Connect() {
    asio::ip::tcp::resolver resolver(socket_.get_executor());
    auto endpoints = co_await resolver.async_resolve("127.0.0.1", std::to_string(world_.options.port), use_awaitable);
    co_await asio::async_connect(socket_, endpoints, use_awaitable);
  }

  // One request; its latency is recorded under `kind`. Returns the body, or
  // "" after an error (counted).
  awaitable<std::string> Send(const std::string& kind, http::verb verb, const std::string& target,
                              const std::string& form = {}) {
    // 11 stands for HTTP/1.1, where the connection stays open between requests unless one side
    // says otherwise.
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::user_agent, "corvalo-heartbeat");
    if (!cookie_.empty()) request.set(http::field::cookie, cookie_);
    if (verb == http::verb::post) {
      request.set(http::field::content_type, "application/x-www-form-urlencoded");
      request.body() = form;
    }
    // Sets Content-Length from the body, so it must come after the body is filled in.
    request.prepare_payload();
    // Taken before the connect below, so a request that has to open the connection carries that
    // cost in its latency.
    const auto start = Clock::now();
    try {
      if (!socket_.is_open()) co_await Connect();
      co_await http::async_write(socket_, request, use_awaitable);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> response;
      co_await http::async_read(socket_, buffer, response, use_awaitable);
      // The start decides, not the end: a request sent during the warm-up and answered after it is
      // left out. Each visitor logs in and enters just once, at its beginning, so those two would
      // be nearly absent if the same rule held for them.
      if (start >= world_.measure_from || kind == "login" || kind == "entry") {
        world_.stats.latencies_ms[kind].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      for (const auto& field : response.base()) {
        if (field.name() == http::field::set_cookie) {
          std::string value(field.value());
          // Keeps "name=value" and drops attributes such as Path, which a client does not send
          // back. Only one cookie is held: a later Set-Cookie replaces it.
          cookie_ = value.substr(0, value.find(';'));
        }
      }
      // A closed socket is what makes the next Send connect again.
      if (!response.keep_alive()) socket_.close();
      // An error status is an answer all the same: its latency was recorded above, and it counts
      // as an error too. An exception, below, adds only to the errors.
      if (response.result_int() >= 400) {
        ++world_.stats.errors[kind];
        co_return std::string();
      }
      co_return response.body();
    } catch (const std::exception&) {
      ++world_.stats.errors[kind];
      boost::system::error_code ignored;
      // The connection may have half a request or answer on it, so it cannot be used again. The
      // form with an error code keeps close from throwing out of this handler and ending the
      // visitor.
      socket_.close(ignored);
      co_return std::string();
    }
  }

  const std::string& cookie() const { return cookie_; }
  void set_cookie(const std::string& cookie) { cookie_ = cookie; }

 private:
  World& world_;
  asio::ip::tcp::socket socket_;
  std::string cookie_;
};

// Suspends only the calling coroutine; the one thread goes on with the other visitors. A blocking
// sleep here would stop them all.
awaitable<void> Wait(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(use_awaitable);
}

// Notes the messages of room `room` a list shows for the first time.
void SeeMessages(World& world, int room, const std::string& list, int& newest_seen) {
  // The dash ends the room number, so that "m1-" does not match a message of room 11, "m11-4".
  const std::string marker = "m" + std::to_string(room) + "-";
  const auto now = Clock::now();
  for (size_t at = list.find(marker); at != std::string::npos; at = list.find(marker, at + 1)) {
    const int seq = std::atoi(list.c_str() + at + marker.size());
    // A reloaded list shows earlier messages again; those were timed when they first appeared.
    if (seq <= newest_seen) continue;
    auto it = world.posted[static_cast<size_t>(room)].find(seq);
    if (it != world.posted[static_cast<size_t>(room)].end() && it->second >= world.measure_from) {
      world.stats.delivery_ms.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
    }
    newest_seen = std::max(newest_seen, seq);
  }
}

// One window's life: login, entry, a pause of its own, then a sync per round until the deadline,
// with the reloads the answer asks for. A failed request yields an empty page, in which no marker
// is found, so the round does no reload and the visitor goes on.
awaitable<void> Visitor(World& world, asio::io_context& io, int number, bool poster) {
  // Deals the visitors out to rooms 1 to R in turn: with 100 rooms, visitor 250 lands in room 51.
  const int room = number % world.options.rooms + 1;
  const std::string room_text = std::to_string(room);
  Browser browser(world, io);
  co_await browser.Send("login", http::verb::post, "/login", "UserName=v" + std::to_string(number));
  const std::string entry = co_await browser.Send("entry", http::verb::get, "/chat?room=" + room_text);
  const std::string index = FieldValue(entry, "ID_CHAT_INDEX");
  const std::string frame = "&ID_ROOM=" + room_text + "&ID_CHAT_INDEX=" + Encode(index);
  std::mt19937 random(static_cast<unsigned>(number));
  // Spreads the first syncs over one refresh period, or the visitors would beat in step. The seed
  // is the visitor's number, so each one gets the same offset in every run.
  co_await Wait(std::chrono::milliseconds(random() % static_cast<unsigned>(world.options.refresh_ms)));

  // The room, form fields and cookie are copied into the talker, because this coroutine may end
  // first. The world and the io_context are held by reference; main keeps both until the run is
  // over.
  if (poster) {
    // The room's talker: a message every second on a connection of its own.
    asio::co_spawn(
        io,
        [&world, &io, room, frame, cookie = browser.cookie()]() -> awaitable<void> {
          Browser talker(world, io);
          talker.set_cookie(cookie);
          // Numbers start at 1, so a newest_seen of 0 means that nothing has been seen yet.
          for (int seq = 1; Clock::now() < world.deadline; ++seq) {
            const std::string text = "m" + std::to_string(room) + "-" + std::to_string(seq);
            // Noted before the request goes out: another visitor's list can show the message
            // before the poster has its answer. The delivery delay therefore includes the save
            // itself.
            world.posted[static_cast<size_t>(room)][seq] = Clock::now();
            co_await talker.Send("CHAT_MSG_SAVE", http::verb::post, "/chat",
                                 "QUERY=CHAT_MSG_SAVE" + frame + "&recipient=-1&FRAME_SRC=FBOTTOM&message=" + text);
            // Counted from the save's answer, so the interval is one second plus the time the save
            // took.
            co_await Wait(std::chrono::milliseconds(1000));
          }
        },
        asio::detached);
  }

  std::string date_lastevent;
  int last_id_chat = 0;
  int newest_seen = 0;
  while (Clock::now() < world.deadline) {
    const std::string sync =
        co_await browser.Send("CHAT_SYNC", http::verb::post, "/chat",
                              "QUERY=CHAT_SYNC" + frame + "&DATE_LASTEVENT=" + Encode(date_lastevent));
    // Sent back with the next sync, as the page's form would do. After a failed sync it is empty,
    // as on the first round.
    date_lastevent = FieldValue(sync, "DATE_LASTEVENT");
    const std::string marker = "if (LAST_ID_CHAT<";
    if (size_t at = sync.find(marker); at != std::string::npos) {
      // atoi stops at the first character that is no digit, so the script around the number needs
      // no parsing.
      const int newest = std::atoi(sync.c_str() + at + marker.size());
      // With 40 shown so far, "if (LAST_ID_CHAT<42" leads to a reload, and a repeated 42 after it
      // does not.
      if (last_id_chat < newest) {
        const std::string list =
            co_await browser.Send("CHAT_MSG_LIST", http::verb::post, "/chat", "QUERY=CHAT_MSG_LIST" + frame);
        const std::string shown = FieldValue(list, "LAST_ID_CHAT");
        // The list is fetched after the sync and may already hold a later message, so its own
        // figure is preferred. Without one, the sync's id is taken, so the same id does not cause
        // another reload.
        last_id_chat = shown.empty() ? newest : std::atoi(shown.c_str());
        // The poster's own view is left out, as the delay is meant to be that of another visitor.
        if (!poster) SeeMessages(world, room, list, newest_seen);
      }
    }
    // The script line by which the sync frame makes a browser reload the user list. It is compared
    // as literal text, so a change to the page's wording would silently end these requests.
    if (sync.find("parent.FUSERS.document.FormRefresh.submit();") != std::string::npos) {
      co_await browser.Send("CHAT_USER_LIST", http::verb::post, "/chat", "QUERY=CHAT_USER_LIST&ID_ROOM=" + room_text);
    }
    co_await Wait(std::chrono::milliseconds(world.options.refresh_ms));
  }
}

awaitable<void> HealthProbe(World& world, asio::io_context& io) {
  Browser browser(world, io);
  while (Clock::now() < world.deadline) {
    co_await browser.Send("healthz", http::verb::get, "/healthz");
    co_await Wait(std::chrono::milliseconds(100));
  }
}

// Sorts the caller's vector in place, then takes the element at p times the size: of 250 values,
// p50 is index 125 and p99 index 247. The min keeps a p of 1 inside the vector.
double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void AddRooms(const Options& options) {
  corvalo::db::Connection connection;
  connection.Open(options.db);
  for (int room = 1; room <= options.rooms; ++room) {
    // Asking first lets the program run again on the same database: a room already there keeps its
    // row and title.
    auto rows = connection.Query("SELECT ID_ROOM FROM ROOM WHERE ID_ROOM = ?", {corvalo::automation::Variant(room)});
    if (!rows->Eof()) continue;
    connection.Execute(
        "INSERT INTO ROOM (ID_ROOM, TITLE) VALUES (?, ?)",
        {corvalo::automation::Variant(room), corvalo::automation::Variant("Room " + std::to_string(room))});
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port")
      options.port = static_cast<uint16_t>(std::stoi(value));
    else if (flag == "--db")
      options.db = value;
    else if (flag == "--visitors")
      options.visitors = std::stoi(value);
    else if (flag == "--rooms")
      options.rooms = std::stoi(value);
    else if (flag == "--seconds")
      options.seconds = std::stoi(value);
    else if (flag == "--refresh-ms")
      options.refresh_ms = std::stoi(value);
    else if (flag == "--warmup")
      options.warmup = std::stoi(value);
    else {
      std::cerr << "unknown option " << flag << '\n';
      return 2;
    }
  }
  if (options.db.empty()) {
    std::cerr << "usage: corvalo_heartbeat --db CONNECT [--port P] [--visitors N] [--rooms R] [--seconds S]\n";
    return 2;
  }
  AddRooms(options);

  World world;
  world.options = options;
  // Room numbers start at 1 and index this vector directly, so slot 0 stays empty.
  world.posted.resize(static_cast<size_t>(options.rooms) + 1);
  // Declared after world, hence destroyed before it: the coroutines hold references to world.
  asio::io_context io(1);
  const auto start = Clock::now();
  world.measure_from = start + std::chrono::seconds(options.warmup);
  // With the defaults, measuring runs from second 10 to second 70 after the start.
  world.deadline = world.measure_from + std::chrono::seconds(options.seconds);
  for (int i = 0; i < options.visitors; ++i) {
    // The first R visitors land in R different rooms, so making them the posters gives each room
    // exactly one, provided there are at least as many visitors as rooms.
    asio::co_spawn(io, Visitor(world, io, i, i < options.rooms), asio::detached);
  }
  asio::co_spawn(io, HealthProbe(world, io), asio::detached);
  // Returns once the last coroutine has ended, which is somewhat after the deadline.
  io.run();
  // Measured rather than taken from the options, because requests that overran the deadline are in
  // the counts as well.
  const double elapsed = std::chrono::duration<double>(Clock::now() - world.measure_from).count();

  std::printf("%d visitors in %d rooms, %d s measured after %d s of warm-up, RefreshRate %d ms\n", options.visitors,
              options.rooms, options.seconds, options.warmup, options.refresh_ms);
  std::printf("%-16s %9s %9s %9s %9s %7s\n", "request", "count", "per s", "p50 ms", "p99 ms", "errors");
  for (auto& [kind, values] : world.stats.latencies_ms) {
    std::printf("%-16s %9zu %9.1f %9.2f %9.2f %7d\n", kind.c_str(), values.size(),
                static_cast<double>(values.size()) / elapsed, Percentile(values, 0.5), Percentile(values, 0.99),
                world.stats.errors[kind]);
  }
  // Kinds whose requests all ended in an exception have no latencies and so no row in the table
  // above; they are listed here.
  for (auto& [kind, count] : world.stats.errors) {
    if (world.stats.latencies_ms.count(kind) == 0) std::printf("%-16s errors %d\n", kind.c_str(), count);
  }
  std::printf("delivery (save to another visitor's list): %zu seen, p50 %.0f ms, p99 %.0f ms\n",
              world.stats.delivery_ms.size(), Percentile(world.stats.delivery_ms, 0.5),
              Percentile(world.stats.delivery_ms, 0.99));
  return 0;
}
