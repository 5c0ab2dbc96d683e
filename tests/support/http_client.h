// A small HTTP/1.1 client over one keep-alive connection, with the session
// cookie kept between requests as a browser keeps it.
#ifndef CORVALO_TESTS_SUPPORT_HTTP_CLIENT_H_
#define CORVALO_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <string>
#include <utility>
#include <vector>

#include "host/url_encode.h"

namespace corvalo::testing {

struct HttpReply {
  int status = 0;
  std::string body;
  std::string content_type;
  std::string location;
  std::vector<std::string> set_cookies;  // every Set-Cookie value, as sent
};

class HttpClient {
 public:
  explicit HttpClient(uint16_t port) : port_(port), socket_(io_) { Connect(); }

  HttpReply Get(const std::string& target, const std::string& user_agent = "test-browser") {
    return Send(boost::beast::http::verb::get, target, "", user_agent);
  }
  // `form` is sent as an urlencoded body; values are encoded here.
  HttpReply Post(const std::string& target, const std::vector<std::pair<std::string, std::string>>& form,
                 const std::string& user_agent = "test-browser") {
    std::string body;
    for (const auto& [name, value] : form) {
      if (!body.empty()) body += '&';
      body += host::PercentEncode(name) + "=" + host::PercentEncode(value);
    }
    return Send(boost::beast::http::verb::post, target, body, user_agent);
  }
  // `json` is sent as it is, as application/json.
  HttpReply PostJson(const std::string& target, const std::string& json) {
    return Send(boost::beast::http::verb::post, target, json, "test-browser", "application/json");
  }
  bool has_session() const { return !cookie_.empty(); }
  // The cookie this client sends ("name=value", "" for none), and a way to
  // send another one: a copy of a cookie that another client holds.
  const std::string& cookie() const { return cookie_; }
  void SetCookie(const std::string& pair) { cookie_ = pair; }
  // Sends the header with every later request (Origin, X-Forwarded-For...);
  // an empty value stops sending it.
  void SetHeader(const std::string& name, const std::string& value) {
    std::erase_if(headers_, [&](const auto& header) { return header.first == name; });
    if (!value.empty()) headers_.emplace_back(name, value);
  }

 private:
  void Connect() {
    boost::asio::ip::tcp::resolver resolver(io_);
    boost::asio::connect(socket_, resolver.resolve("127.0.0.1", std::to_string(port_)));
  }

  HttpReply Send(boost::beast::http::verb verb, const std::string& target, const std::string& body,
                 const std::string& user_agent, const std::string& content_type = "application/x-www-form-urlencoded") {
    namespace http = boost::beast::http;
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::user_agent, user_agent);
    if (!cookie_.empty()) request.set(http::field::cookie, cookie_);
    for (const auto& [name, value] : headers_) request.set(name, value);
    if (verb == http::verb::post) {
      request.set(http::field::content_type, content_type);
      request.body() = body;
    }
    request.prepare_payload();
    http::response<http::string_body> response;
    for (int attempt = 0;; ++attempt) {
      try {
        http::write(socket_, request);
        boost::beast::flat_buffer buffer;
        http::read(socket_, buffer, response);
        break;
      } catch (const boost::system::system_error&) {
        // The server closed the kept-alive connection (after an error page).
        if (attempt > 0) throw;
        socket_.close();
        Connect();
      }
    }
    std::vector<std::string> set_cookies;
    for (const auto& field : response.base()) {
      if (field.name() == http::field::set_cookie) {
        std::string value(field.value());
        set_cookies.push_back(value);
        std::string pair = value.substr(0, value.find(';'));
        cookie_ = pair.substr(pair.find('=') + 1).empty() ? "" : pair;
      }
    }
    HttpReply reply{static_cast<int>(response.result_int()), response.body(),
                    std::string(response[http::field::content_type]), std::string(response[http::field::location]),
                    std::move(set_cookies)};
    if (!response.keep_alive()) {
      socket_.close();
      Connect();
    }
    return reply;
  }

  uint16_t port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string cookie_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_HTTP_CLIENT_H_
