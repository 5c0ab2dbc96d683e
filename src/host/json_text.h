// JSON text for the pushed window's requests: strings written safely, and
// the flat objects its requests carry read back.
#ifndef CORVALO_HOST_JSON_TEXT_H_
#define CORVALO_HOST_JSON_TEXT_H_

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvalo::host {

// Appends `text` as a JSON string, quotes included: quotes, backslashes,
// control characters and U+2028/U+2029 escaped, "<" as \u003c so that the
// text cannot close a script it is put into. `text` should be UTF-8; an
// invalid byte becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);

// One value of a flat JSON object.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // a string's UTF-8
};

// Thrown by ParseJsonObject with what is wrong.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The members of a JSON object whose values are null, booleans, numbers and
// strings (nested arrays and objects are refused), by name; a name given
// twice keeps its last value. Blanks around the object are allowed, anything
// else around it is not. JsonError when `text` is not such an object or not
// UTF-8.
std::map<std::string, JsonValue, std::less<>> ParseJsonObject(std::string_view text);

}  // namespace corvalo::host

#endif  // CORVALO_HOST_JSON_TEXT_H_
