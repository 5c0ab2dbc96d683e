// How the chat object writes its pages and reads numbers from the request.
#include "automation/variant.h"
#include "core/malformed_request.h"
#include "core/vintalk.h"

namespace corvalo::core {

void Vintalk::Write(std::string_view piece) { Response().Write(piece); }

void Vintalk::WriteLine(std::string_view piece) {
  std::string line;
  line.reserve(piece.size() + 2);
  line.append(piece);
  line.append("\r\n");
  Response().Write(line);
}

void Vintalk::WriteLines(std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) WriteLine(line);
}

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
