/*
 * Splits request targets, looks up and stores headers, and builds plain status pages. Lookups scan
 * from the front and ignore case. SetHeader and SetStatusPage both store through AddHeader, so the
 * cleaning of names and values happens in one place.
 */
#include "server/http/http_message.h"

#include <algorithm>

namespace corvalo::server {
namespace {

// Replaces character by character instead of refusing, so the length stays the same: a CR LF pair
// becomes two blanks, and the caller is not told.
std::string CleanValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  return out;
}

}  // namespace

void HttpRequest::SetTarget(std::string_view request_target) {
  target = request_target;
  // Only the first '?' splits: "/a?b=1?c" gives path "/a" and query "b=1?c". The parts are views,
  // so the text behind request_target must outlive their use.
  size_t q = request_target.find('?');
  path = request_target.substr(0, q);
  query = q == std::string_view::npos ? std::string_view() : request_target.substr(q + 1);
}

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (EqualsIgnoringCase(h.name, name)) return h.value;
  }
  return {};
}

void HttpResponse::SetHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& h) { return EqualsIgnoringCase(h.first, name); });
  AddHeader(name, value);
}

void HttpResponse::AddHeader(std::string_view name, std::string_view value) {
  headers.emplace_back(CleanValue(name), CleanValue(value));
}

// The view points into headers and holds only until they change.
std::string_view HttpResponse::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (EqualsIgnoringCase(h.first, name)) return h.second;
  }
  return {};
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// Clearing the headers keeps a cookie or caching rule set earlier from going out with this page.
// For 404 the body is "404 Not Found" and a line end. The fields stream, started and keep_open are
// left as they were.
void SetStatusPage(HttpResponse& response, int status) {
  response.status = status;
  response.headers.clear();
  response.body = std::to_string(status);
  response.body += ' ';
  response.body += ReasonPhrase(status);
  response.body += '\n';
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  response.SetHeader("Cache-Control", "no-store");
}

}  // namespace corvalo::server
