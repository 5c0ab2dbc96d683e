// A client of a room's stream of events (GET /room/N/events), read frame by
// frame as a browser's EventSource reads it. It asks over HTTP/1.0, so the
// bytes are the stream itself, ended by the server's close. Every wait is
// bounded.
#ifndef CORVALO_TESTS_SUPPORT_EVENT_STREAM_H_
#define CORVALO_TESTS_SUPPORT_EVENT_STREAM_H_

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/raw_connection.h"

namespace corvalo::testing {

struct StreamFrame {
  std::string id;  // "" when the frame has none
  std::string event;
  std::string data;
};

class EventStream {
 public:
  // Opens `target` with the cookie ("name=value") and, when not empty, a
  // Last-Event-ID header.
  EventStream(uint16_t port, const std::string& target, const std::string& cookie,
              const std::string& last_event_id = "")
      : connection_(port) {
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n";
    if (!last_event_id.empty()) request += "Last-Event-ID: " + last_event_id + "\r\n";
    request += "\r\n";
    connection_.Send(request);
    while (head_.empty() && !closed_) {
      Fill(std::chrono::milliseconds(5000));
      const size_t end = buffer_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (!closed_ && waited_out_) break;
        continue;
      }
      head_ = buffer_.substr(0, end + 4);
      buffer_.erase(0, end + 4);
    }
  }

  // The status line and headers ("" when none came).
  const std::string& head() const { return head_; }
  int status() const { return head_.size() > 12 ? std::stoi(head_.substr(9, 3)) : 0; }

  // The next frame that is not a comment, within `limit`; nullopt when none
  // came in time or the stream closed first.
  std::optional<StreamFrame> Next(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const size_t end = buffer_.find("\n\n");
      if (end != std::string::npos) {
        const std::string block = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        StreamFrame frame;
        bool any = false;
        size_t at = 0;
        while (at <= block.size()) {
          const size_t line_end = std::min(block.find('\n', at), block.size());
          const std::string line = block.substr(at, line_end - at);
          at = line_end + 1;
          if (line.empty()) continue;
          if (line[0] == ':') {
            ++comments_;
            continue;
          }
          const size_t colon = line.find(':');
          const std::string field = line.substr(0, colon);
          std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
          if (!value.empty() && value[0] == ' ') value.erase(0, 1);
          if (field == "id") frame.id = value, any = true;
          if (field == "event") frame.event = value, any = true;
          if (field == "data") frame.data += value, any = true;
        }
        if (any && !frame.event.empty()) return frame;
        continue;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (closed_ || left.count() <= 0) return std::nullopt;
      Fill(left);
    }
  }

  // The next frame of kind `event`, skipping others (they are kept in `skipped`).
  std::optional<StreamFrame> NextOf(const std::string& event,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      std::optional<StreamFrame> frame = Next(left);
      if (!frame || frame->event == event) return frame;
      skipped.push_back(*frame);
    }
  }

  // Whether the server closed the stream within `limit` (what came before is dropped).
  bool ClosedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      Fill(left);
    }
    return true;
  }

  int comments() const { return comments_; }
  std::vector<StreamFrame> skipped;

 private:
  void Fill(std::chrono::milliseconds limit) {
    bool closed = false;
    waited_out_ = false;
    const std::string more = connection_.ReadSome(limit, &closed);
    buffer_ += more;
    if (closed) closed_ = true;
    if (more.empty() && !closed) waited_out_ = true;
  }

  RawConnection connection_;
  std::string head_;
  std::string buffer_;
  bool closed_ = false;
  bool waited_out_ = false;
  int comments_ = 0;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_EVENT_STREAM_H_
