#include "host/json_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "automation/utf8.h"
#include "host/utf8_encode.h"

namespace corvalo::host {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::map<std::string, JsonValue, std::less<>> Object() {
    std::map<std::string, JsonValue, std::less<>> members;
    Blanks();
    Expect('{');
    Blanks();
    if (Peek() == '}') {
      ++at_;
    } else {
      for (;;) {
        Blanks();
        if (Peek() != '"') throw JsonError("a member's name must be a string");
        std::string name = String();
        Blanks();
        Expect(':');
        Blanks();
        members[std::move(name)] = Value();
        Blanks();
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        Expect('}');
        break;
      }
    }
    Blanks();
    if (at_ != text_.size()) throw JsonError("something follows the object");
    return members;
  }

 private:
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

  void Expect(char c) {
    if (Peek() != c) throw JsonError(std::string("expected '") + c + "'");
    ++at_;
  }

  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  JsonValue Value() {
    JsonValue value;
    const char c = Peek();
    if (c == '"') {
      value.kind = JsonValue::Kind::kString;
      value.text = String();
    } else if (Word("null")) {
      value.kind = JsonValue::Kind::kNull;
    } else if (Word("true")) {
      value.kind = JsonValue::Kind::kBool;
      value.boolean = true;
    } else if (Word("false")) {
      value.kind = JsonValue::Kind::kBool;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t start = at_;
      if (Peek() == '-') ++at_;
      auto digits = [this] {
        const size_t from = at_;
        while (Peek() >= '0' && Peek() <= '9') ++at_;
        if (at_ == from) throw JsonError("a number without digits");
      };
      digits();
      if (Peek() == '.') {
        ++at_;
        digits();
      }
      if (Peek() == 'e' || Peek() == 'E') {
        ++at_;
        if (Peek() == '+' || Peek() == '-') ++at_;
        digits();
      }
      value.kind = JsonValue::Kind::kNumber;
      value.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    } else if (c == '{' || c == '[') {
      throw JsonError("nested objects and arrays are not accepted here");
    } else {
      throw JsonError("not a JSON value");
    }
    return value;
  }

  uint32_t Hex4() {
    if (at_ + 4 > text_.size()) throw JsonError("a short \\u escape");
    uint32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<uint32_t>(h - 'A' + 10);
      } else {
        throw JsonError("a bad \\u escape");
      }
    }
    return code;
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) throw JsonError("a string without its end");
      const char c = text_[at_++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) throw JsonError("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) throw JsonError("a string without its end");
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = Hex4();
          if (code >= 0xD800 && code < 0xDC00) {
            if (!Word("\\u")) throw JsonError("a lone surrogate");
            const uint32_t low = Hex4();
            if (low < 0xDC00 || low >= 0xE000) throw JsonError("a lone surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            throw JsonError("a lone surrogate");
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          throw JsonError("an unknown escape");
      }
    }
    if (!automation::IsValidUtf8(out)) throw JsonError("a string that is not UTF-8");
    return out;
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t k = 0;
  while (k < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
          out += "\\u003c";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++k;
      continue;
    }
    // One UTF-8 sequence, checked; an invalid byte is U+FFFD.
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    const std::string_view sequence = text.substr(k, length);
    if (length == 1 || sequence.size() != length || !automation::IsValidUtf8(sequence)) {
      out += "\xEF\xBF\xBD";
      ++k;
      continue;
    }
    if (sequence == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (sequence == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += sequence;
    }
    k += length;
  }
  out += '"';
}

std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

std::map<std::string, JsonValue, std::less<>> ParseJsonObject(std::string_view text) { return Reader(text).Object(); }

}  // namespace corvalo::host
