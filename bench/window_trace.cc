// One bench window against a running site, its requests printed as they end,
// one JSON object a line: {"method", "target", "query", "frame",
// "header_bytes", "status"}. A line "say TEXT" on standard input makes the
// window post TEXT through its message form; the end of standard input ends
// the run. tests/browser/window_trace.test.mjs runs it beside Chromium and
// compares what each asked.
//   corvalo_window_trace --port PORT [--room 1] [--name trace] [--refresh-ms 2000]
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "site/flags.h"
#include "site/window_load.h"

namespace {

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvalo::bench;
  try {
    const Flags flags(argc, argv, {{"port", "0"}, {"room", "1"}, {"name", "trace"}, {"refresh-ms", "2000"}});
    LoadOptions options;
    options.port = static_cast<uint16_t>(flags.Number("port"));
    if (options.port == 0) throw std::invalid_argument("--port is needed");
    options.rooms = {flags.Number("room")};
    options.windows = 1;
    options.refresh_ms = flags.Number("refresh-ms");
    options.talk = false;
    options.threads = 1;
    options.name_tag = flags.Text("name");
    std::mutex out;
    options.trace = [&out](const TracedRequest& r) {
      const std::lock_guard<std::mutex> lock(out);
      std::printf("{\"method\":%s,\"target\":%s,\"query\":%s,\"frame\":%s,\"header_bytes\":%zu,\"status\":%d}\n",
                  Json(r.method).c_str(), Json(r.target).c_str(), Json(r.query).c_str(), Json(r.frame).c_str(),
                  r.header_bytes, r.status);
      std::fflush(stdout);
    };
    WindowLoad load(options);
    load.Start();
    for (std::string line; std::getline(std::cin, line);) {
      if (line.rfind("say ", 0) == 0) load.Say(0, line.substr(4));
    }
    load.Stop();
  } catch (const std::exception& e) {
    std::cerr << "corvalo_window_trace: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
