// nginx in front of the hosts of a bench run, running the site's own
// docs/nginx-several-hosts.conf. Two numbers of that file are sized for the
// load, since its 1,024 connections of one worker would refuse the windows of
// a bench long before any host is busy: worker_processes (one per core given)
// and worker_connections. Nothing else of the file changes.
#ifndef CORVALO_BENCH_SITE_PROXY_H_
#define CORVALO_BENCH_SITE_PROXY_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "site/child_process.h"
#include "site/cores.h"

namespace corvalo::bench {

class Proxy {
 public:
  // Starts nginx on a free loopback port before `host_ports`, on `cores`
  // ("11-12"; its worker count is their number, at least 1). Throws
  // std::runtime_error with nginx's words when it does not listen.
  Proxy(const std::vector<uint16_t>& host_ports, const std::string& cores, int connections_per_worker);
  ~Proxy();  // fast shutdown, then its folder goes
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  uint16_t port() const { return port_; }

 private:
  std::filesystem::path prefix_;
  uint16_t port_ = 0;
  ChildProcess process_;
};

}  // namespace corvalo::bench

#endif  // CORVALO_BENCH_SITE_PROXY_H_
