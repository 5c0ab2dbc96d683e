// How the chat object writes its pages and reads numbers from the request.
#include <algorithm>
#include <string>

#include "automation/variant.h"
#include "core/malformed_request.h"
#include "core/vintalk.h"

namespace corvalo::core {

void Vintalk::Write(std::string_view piece) { Response().Write(piece); }

namespace {

// Writes `pieces` as one piece, and CR LF after them with `line`. A short
// line is joined on the stack: the heartbeat writes some forty a beat.
void WriteJoined(host::Response& response, std::initializer_list<std::string_view> pieces, bool line) {
  size_t size = line ? 2 : 0;
  for (std::string_view piece : pieces) size += piece.size();
  char buffer[512];
  std::string long_text;
  char* out = buffer;
  if (size > sizeof buffer) {
    long_text.resize(size);
    out = long_text.data();
  }
  char* end = out;
  for (std::string_view piece : pieces) end = std::copy(piece.begin(), piece.end(), end);
  if (line) {
    *end++ = '\r';
    *end++ = '\n';
  }
  response.Write(std::string_view(out, size));
}

}  // namespace

void Vintalk::WriteLine(std::string_view piece) { WriteJoined(Response(), {piece}, true); }

void Vintalk::WriteOf(std::initializer_list<std::string_view> pieces) { WriteJoined(Response(), pieces, false); }

void Vintalk::WriteLineOf(std::initializer_list<std::string_view> pieces) { WriteJoined(Response(), pieces, true); }

void Vintalk::WriteLines(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) WriteLine(line);
}

// The clock keeps a pointer to this object and fetches the server at each call, so it must not be
// used after the object is gone or the page has ended.
store::Clock Vintalk::ServerClock() const {
  return [this] { return Server().Now(); };
}

int32_t Vintalk::RequestNumber(std::string_view name) const {
  std::string value = Request().Value(name);
  if (value.empty()) return 0;
  try {
    return automation::Variant(std::move(value)).ToInt32();
  } catch (const automation::AutomationError& error) {
    throw MalformedRequestValue(error, name);
  }
}

}  // namespace corvalo::core
