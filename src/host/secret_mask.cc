#include "host/secret_mask.h"

#include <algorithm>
#include <vector>

#include "automation/ascii.h"

namespace corvalo::host {
namespace {

constexpr size_t kShortestSecret = 3;
constexpr size_t kMacCharacters = 43;  // 32 bytes in unpadded base64url
constexpr size_t kShortestPayload = 4;

bool IsBase64Url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void MaskKnown(std::string& text, std::span<const std::string> secrets) {
  std::vector<std::string_view> longest_first(secrets.begin(), secrets.end());
  std::sort(longest_first.begin(), longest_first.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view secret : longest_first) {
    if (secret.size() < kShortestSecret) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMasked.size())) {
      text.replace(at, secret.size(), kMasked);
    }
  }
}

// "password = 'a b'" and "pwd=x": the value goes, the name stays.
void MaskPasswordValues(std::string& text) {
  const std::string folded = automation::FoldCase(text);
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < folded.size();) {
    size_t name_end = std::string::npos;
    for (std::string_view name : {"password", "passwd", "pwd"}) {
      if (folded.compare(at, name.size(), name) == 0) {
        name_end = at + name.size();
        break;
      }
    }
    if (name_end == std::string::npos) {
      ++at;
      continue;
    }
    size_t pos = name_end;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '=') {
      at = name_end;
      continue;
    }
    ++pos;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    size_t end = pos;
    if (end < text.size() && (text[end] == '\'' || text[end] == '"')) {
      const size_t close = text.find(text[end], end + 1);
      end = close == std::string::npos ? text.size() : close + 1;
    } else {
      while (end < text.size() && !IsBlank(text[end])) ++end;
    }
    if (end == pos) {
      at = pos;
      continue;
    }
    out.append(text, copied, pos - copied);
    out += kMasked;
    copied = end;
    at = end;
  }
  out.append(text, copied);
  text = std::move(out);
}

// "scheme://user:password@host": the password goes.
void MaskUrlPasswords(std::string& text) {
  for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '/' && text[end] != '@') ++end;
    if (end >= text.size() || text[end] != '@') continue;
    const size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon >= end || colon + 1 == end) continue;
    text.replace(colon + 1, end - colon - 1, kMasked);
  }
}

void MaskTokens(std::string& text) {
  std::string out;
  size_t copied = 0;
  for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', dot + 1)) {
    size_t start = dot;
    while (start > copied && IsBase64Url(text[start - 1])) --start;
    size_t end = dot + 1;
    while (end < text.size() && IsBase64Url(text[end])) ++end;
    if (dot - start < kShortestPayload || end - dot - 1 != kMacCharacters) continue;
    out.append(text, copied, start - copied);
    out += kMasked;
    copied = end;
    dot = end - 1;
  }
  out.append(text, copied);
  text = std::move(out);
}

}  // namespace

std::string MaskSecrets(std::string_view line, std::span<const std::string> secrets) {
  std::string text(line);
  MaskKnown(text, secrets);
  MaskPasswordValues(text);
  MaskUrlPasswords(text);
  MaskTokens(text);
  return text;
}

}  // namespace corvalo::host
