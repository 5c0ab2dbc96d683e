/*
 * Builds the header list of one simulated browser request and measures its size on the wire.
 * BrowserHeaders turns a RequestShape into name and value pairs, adding or leaving out entries by
 * the request's kind, method and origin; HeaderBytes sums such a list. Neither keeps state between
 * calls, and the order of insertion is the order of the result.
 */
#include "site/browser_headers.h"

namespace corvalo::bench {

namespace {

constexpr const char* kDocumentAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/jxl,image/avif,image/webp,image/apng,*/*;q=0.8,"
    "application/signed-exchange;v=b3;q=0.7";
constexpr const char* kImageAccept = "image/jxl,image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";
constexpr const char* kClientHints = "\"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"156\"";

}  // namespace

std::vector<std::pair<std::string, std::string>> BrowserHeaders(const RequestShape& shape, const std::string& host,
                                                                 const std::string& cookie, size_t body_length) {
  const bool image = shape.what == Fetched::kImage;
  std::vector<std::pair<std::string, std::string>> h;
  h.emplace_back("Accept", image ? kImageAccept : kDocumentAccept);
  h.emplace_back("Accept-Encoding", "gzip, deflate, br, zstd");
  h.emplace_back("Accept-Language", "en-US,en;q=0.9");
  if (shape.post) h.emplace_back("Cache-Control", "max-age=0");
  h.emplace_back("Connection", "keep-alive");
  if (shape.post) {
    h.emplace_back("Content-Length", std::to_string(body_length));
    h.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  }
  if (!cookie.empty()) h.emplace_back("Cookie", cookie);
  h.emplace_back("Host", host);
  if (shape.post) h.emplace_back("Origin", "http://" + host);
  // A typed request drops the referer even when the shape carries one, to agree with
  // Sec-Fetch-Site none below; an empty referer is left out rather than sent as an empty header.
  if (!shape.typed && !shape.referer.empty()) h.emplace_back("Referer", shape.referer);
  h.emplace_back("Sec-Fetch-Dest", image ? "image" : shape.what == Fetched::kFrame ? "frame" : "document");
  h.emplace_back("Sec-Fetch-Mode", image ? "no-cors" : "navigate");
  h.emplace_back("Sec-Fetch-Site", shape.typed ? "none" : "same-origin");
  if (shape.by_visitor || shape.typed) h.emplace_back("Sec-Fetch-User", "?1");
  if (!image) h.emplace_back("Upgrade-Insecure-Requests", "1");
  h.emplace_back("User-Agent", kUserAgent);
  h.emplace_back("sec-ch-ua", kClientHints);
  h.emplace_back("sec-ch-ua-mobile", "?0");
  h.emplace_back("sec-ch-ua-platform", "\"Linux\"");
  return h;
}

size_t HeaderBytes(const std::vector<std::pair<std::string, std::string>>& headers) {
  size_t bytes = 0;
  for (const auto& [name, value] : headers) bytes += name.size() + value.size() + 4;
  return bytes;
}

}  // namespace corvalo::bench
