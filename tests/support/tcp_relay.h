// A TCP relay on a loopback port to another port of this machine, that a
// test starts and stops to make a server appear and go away: while it is
// stopped, nothing listens on its port (connections are refused) and every
// connection it carried is cut.
//
// Header-only, like the other support files.
#ifndef CORVALO_TESTS_SUPPORT_TCP_RELAY_H_
#define CORVALO_TESTS_SUPPORT_TCP_RELAY_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvalo::testing {

class TcpRelay {
 public:
  TcpRelay(uint16_t port, uint16_t target) : port_(port), target_(target) {}
  ~TcpRelay() { Stop(); }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  // Listens on the port and relays from now on; throws when it cannot bind.
  void Start() {
    if (thread_.joinable()) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = Loopback(port_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0) {
      ::close(listener_);
      throw std::runtime_error("the relay cannot listen on its port");
    }
    stop_ = false;
    thread_ = std::thread([this] { Relay(); });
  }

  // Closes the port and cuts every connection.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  void Relay() {
    std::map<int, int> peer;  // each end of a relayed pair to the other
    auto cut = [&peer](int fd) {
      const int other = peer[fd];
      ::close(fd);
      ::close(other);
      peer.erase(fd);
      peer.erase(other);
    };
    while (!stop_) {
      std::vector<pollfd> watched = {{listener_, POLLIN, 0}};
      for (const auto& [fd, other] : peer) watched.push_back({fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      if (watched[0].revents & POLLIN) {
        const int client = ::accept(listener_, nullptr, nullptr);
        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = Loopback(target_);
        if (client >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          peer[client] = upstream;
          peer[upstream] = client;
        } else {
          if (client >= 0) ::close(client);
          ::close(upstream);
        }
      }
      for (size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents == 0 || !peer.contains(watched[i].fd)) continue;
        char buffer[16384];
        const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
        if (got <= 0 || ::send(peer[watched[i].fd], buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) {
          cut(watched[i].fd);
        }
      }
    }
    while (!peer.empty()) cut(peer.begin()->first);
    ::close(listener_);
  }

  const uint16_t port_;
  const uint16_t target_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_TCP_RELAY_H_
