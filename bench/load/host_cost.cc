// Two running hosts compared in one run: what a request costs each host's
// processor and what an idle window's connection costs its memory. Meant for
// an old build against a new one on the same cores, taken in turns, so that
// the machine's other load falls on both alike. Not a test.
//
//   corvalo_host_cost --hosts PORT:PID,PORT:PID [--clients 32] [--seconds 5]
//                     [--rounds 3] [--idle 2000] [--hold 0]
//
// Each host must have room 1 and run without visitors' limits (one address,
// many logins). Per round and kind (/healthz, the sync frame with no news and
// the list of 50 messages, both with a browser's headers), `clients`
// closed-loop visitors ask each host in turn for `seconds`; the host's CPU
// (user and system, /proc/PID/stat) over its answers gives microseconds per
// request. Then `idle` windows per host, each on a connection of its own from
// a loopback address of its own, log in, enter the room and beat once with a
// browser's headers, and stay open: the host's RSS after, less before, per
// window; they stay `hold` seconds more, to look at the host meanwhile.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "site/browser_headers.h"
#include "support/http_client.h"

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using corvalo::testing::HttpClient;

struct Host {
  uint16_t port = 0;
  int pid = 0;
  std::vector<std::unique_ptr<HttpClient>> clients;
  std::string stamp;
};

// User and system CPU of `pid` in seconds.
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double utime = 0;
  double stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long ResidentBytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0;
  long resident = 0;
  in >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

void SetBrowserHeaders(HttpClient& client) {
  corvalo::bench::RequestShape shape{corvalo::bench::Fetched::kFrame, true, false, false, "http://127.0.0.1/chat"};
  for (const auto& [name, value] : corvalo::bench::BrowserHeaders(shape, "127.0.0.1", "", 0)) {
    if (name != "Host" && name != "Content-Length" && name != "Connection" && name != "Content-Type") {
      client.SetHeader(name, value);
    }
  }
}

std::string Stamp(const std::string& sync) {
  const std::string key = "name='DATE_LASTEVENT' value='";
  const size_t at = sync.find(key);
  return at == std::string::npos ? std::string()
                                 : sync.substr(at + key.size(), sync.find('\'', at + key.size()) - at - key.size());
}

struct Phase {
  double per_second = 0;
  double cpu_us_per_request = 0;
  long errors = 0;
};

Phase Measure(Host& host, double seconds, const std::function<int(HttpClient&)>& request) {
  std::atomic<long> done{0};
  std::atomic<long> errors{0};
  const double cpu_before = CpuSeconds(host.pid);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (auto& client : host.clients) {
    threads.emplace_back([&, c = client.get()] {
      while (Clock::now() < deadline) {
        if (request(*c) == 200) {
          ++done;
        } else {
          ++errors;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(host.pid) - cpu_before;
  const double count = static_cast<double>(done.load());
  return {count / elapsed, count > 0 ? 1e6 * cpu / count : 0, errors.load()};
}

void Prepare(Host& host, int clients) {
  for (int i = 0; i < clients; ++i) {
    auto client = std::make_unique<HttpClient>(host.port);
    client->Post("/login", {{"UserName", "cost" + std::to_string(i) + "_" + std::to_string(::getpid())}});
    if (client->Get("/chat?room=1").status != 200) throw std::runtime_error("a visitor could not enter room 1");
    SetBrowserHeaders(*client);
    host.clients.push_back(std::move(client));
  }
  HttpClient& first = *host.clients.front();
  host.stamp = Stamp(first.Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}}).body);
  for (int i = 0; i < 50; ++i) {
    first.Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                         {"ID_ROOM", "1"},
                         {"recipient", "-1"},
                         {"FRAME_SRC", "FBOTTOM"},
                         {"message", "list line " + std::to_string(i)}});
  }
}

// One idle window: its own socket from 127.x.y.z, a login, the room, one
// beat with a browser's headers, and the connection kept. Without `enter`,
// only /healthz with those headers: what the connection alone costs.
class IdleWindow {
 public:
  IdleWindow(uint16_t port, int index, bool enter) : socket_(io_) {
    socket_.open(net::ip::tcp::v4());
    const uint32_t address = (127u << 24) + 2u + static_cast<uint32_t>(index);
    socket_.bind(net::ip::tcp::endpoint(net::ip::address_v4(address), 0));
    socket_.connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port));
    if (!enter) {
      if (Ask(http::verb::get, "/healthz", "") != 200) throw std::runtime_error("an idle connection's check failed");
      return;
    }
    const std::string name = "idle" + std::to_string(index) + "_" + std::to_string(::getpid());
    Ask(http::verb::post, "/login", "UserName=" + name);
    Ask(http::verb::get, "/chat?room=1", "");
    if (Ask(http::verb::post, "/chat", "QUERY=CHAT_SYNC&ID_ROOM=1") != 200) {
      throw std::runtime_error("an idle window's beat failed");
    }
  }

 private:
  int Ask(http::verb verb, const std::string& target, const std::string& body) {
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    corvalo::bench::RequestShape shape{corvalo::bench::Fetched::kFrame, verb == http::verb::post, false, false,
                                       "http://127.0.0.1/chat"};
    for (const auto& [name, value] : corvalo::bench::BrowserHeaders(shape, "127.0.0.1", cookie_, body.size())) {
      if (name != "Host" && name != "Content-Length" && name != "Connection") request.set(name, value);
    }
    if (verb == http::verb::post) request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = body;
    request.prepare_payload();
    http::write(socket_, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket_, buffer, response);
    for (const auto& field : response.base()) {
      if (field.name() == http::field::set_cookie) {
        std::string value(field.value());
        value = value.substr(0, value.find(';'));
        if (!value.empty()) cookie_ = cookie_.empty() ? value : cookie_ + "; " + value;
      }
    }
    return static_cast<int>(response.result_int());
  }

  net::io_context io_;
  net::ip::tcp::socket socket_;
  std::string cookie_;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<Host> hosts;
    int clients = 32;
    double seconds = 5;
    int rounds = 3;
    int idle = 2000;
    int hold = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string flag = argv[i];
      const std::string value = argv[i + 1];
      if (flag == "--hosts") {
        std::istringstream list(value);
        std::string item;
        while (std::getline(list, item, ',')) {
          Host host;
          host.port = static_cast<uint16_t>(std::stoi(item.substr(0, item.find(':'))));
          host.pid = std::stoi(item.substr(item.find(':') + 1));
          hosts.push_back(std::move(host));
        }
      } else if (flag == "--clients") {
        clients = std::stoi(value);
      } else if (flag == "--seconds") {
        seconds = std::stod(value);
      } else if (flag == "--rounds") {
        rounds = std::stoi(value);
      } else if (flag == "--idle") {
        idle = std::stoi(value);
      } else if (flag == "--hold") {
        hold = std::stoi(value);
      } else {
        throw std::invalid_argument("unknown flag " + flag);
      }
    }
    if (hosts.empty()) throw std::invalid_argument("--hosts PORT:PID,... is needed");
    for (Host& host : hosts) Prepare(host, clients);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the stamp's second is over

    struct Kind {
      const char* name;
      std::function<int(Host&, HttpClient&)> request;
    };
    const std::vector<Kind> kinds = {
        {"/healthz", [](Host&, HttpClient& c) { return c.Get("/healthz").status; }},
        {"CHAT_SYNC (no news)",
         [](Host& h, HttpClient& c) {
           return c.Post("/chat", {{"QUERY", "CHAT_SYNC"}, {"ID_ROOM", "1"}, {"DATE_LASTEVENT", h.stamp}}).status;
         }},
        {"CHAT_MSG_LIST (50)",
         [](Host&, HttpClient& c) {
           return c.Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}}).status;
         }},
    };
    std::printf("%d clients, %.0f s a phase, %d rounds, hosts taken in turns\n", clients, seconds, rounds);
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> health(hosts.size(), 0);
      for (const Kind& kind : kinds) {
        std::printf("round %d  %-22s", round + 1, kind.name);
        for (size_t h = 0; h < hosts.size(); ++h) {
          Host& host = hosts[h];
          const Phase phase = Measure(host, seconds, [&](HttpClient& c) { return kind.request(host, c); });
          if (health[h] == 0) health[h] = phase.per_second;
          std::printf("  | host %zu %8.0f /s %6.1f us/req %.2f of healthz err %ld", h, phase.per_second,
                      phase.cpu_us_per_request, phase.per_second / health[h], phase.errors);
        }
        std::printf("\n");
        std::fflush(stdout);
      }
    }
    if (idle > 0) {
      for (const bool enter : {false, true}) {
        for (size_t h = 0; h < hosts.size(); ++h) {
          const long before = ResidentBytes(hosts[h].pid);
          std::vector<std::unique_ptr<IdleWindow>> windows;
          for (int i = 0; i < idle; ++i) windows.push_back(std::make_unique<IdleWindow>(hosts[h].port, i, enter));
          std::this_thread::sleep_for(std::chrono::seconds(2));
          const long after = ResidentBytes(hosts[h].pid);
          std::printf("host %zu: %d idle %s, RSS %.1f MB -> %.1f MB, %.2f KiB each\n", h, idle,
                      enter ? "windows (login, room, one beat)" : "connections (one /healthz)",
                      static_cast<double>(before) / 1e6, static_cast<double>(after) / 1e6,
                      static_cast<double>(after - before) / 1024.0 / idle);
          std::fflush(stdout);
          std::this_thread::sleep_for(std::chrono::seconds(hold));  // to look at the host meanwhile
        }
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvalo_host_cost: %s\n", e.what());
    return 1;
  }
  return 0;
}
