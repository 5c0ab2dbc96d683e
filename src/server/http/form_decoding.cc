/*
 * Decodes form fields and URL parts, with one Decode behind both the form and the path variant.
 * ParseFormEncoded cuts the text at '&' and '=' before it decodes, so an escaped separator stays
 * data: "a=1%262" is one field with the value "1&2".
 */
#include "server/http/form_decoding.h"

#include "automation/ascii.h"

namespace corvalo::server {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_blank) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) {
        // Only the '%' is consumed here and the characters after it are read afresh, so "%%41"
        // gives "%A".
        out += c;
      } else {
        out += static_cast<char>(high * 16 + low);
        i += 2;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string DecodeFormComponent(std::string_view text) { return Decode(text, true); }

std::string DecodePathComponent(std::string_view text) { return Decode(text, false); }

void ParseFormEncoded(std::string_view text, bool fold_names, std::vector<FormField>& out) {
  size_t start = 0;
  // start equals size() for empty text or after a trailing '&'. That gives one empty piece, which
  // is skipped, and start then becomes size() + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      FormField field;
      field.name = DecodeFormComponent(piece.substr(0, eq));
      if (eq != std::string_view::npos) field.value = DecodeFormComponent(piece.substr(eq + 1));
      if (fold_names) field.name = automation::FoldCase(field.name);
      out.push_back(std::move(field));
    }
    start = end + 1;
  }
}

}  // namespace corvalo::server
