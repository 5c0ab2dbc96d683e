// A visitor of a test's `corvalo serve`: a browser that logged in at the
// lobby, and one that then entered a room, as the end-to-end tests begin.
// Each step is checked where the test runs (a failed EXPECT names it), and
// the client is returned either way, so the test goes on to say what else
// went wrong.
#ifndef CORVALO_TESTS_SUPPORT_VISITOR_H_
#define CORVALO_TESTS_SUPPORT_VISITOR_H_

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/http_client.h"

namespace corvalo::testing {

// Logged in under `name`, with the lobby's other fields in `more`
// (FirstName, Email...): the lobby answers 303.
inline std::unique_ptr<HttpClient> LoggedInVisitor(uint16_t port, const std::string& name,
                                                   const std::vector<std::pair<std::string, std::string>>& more = {}) {
  auto client = std::make_unique<HttpClient>(port);
  std::vector<std::pair<std::string, std::string>> form = {{"UserName", name}};
  form.insert(form.end(), more.begin(), more.end());
  const HttpReply reply = client->Post("/login", form);
  EXPECT_EQ(reply.status, 303) << name << ": " << reply.body;
  return client;
}

// Logged in under `name` (with `more`, as above) and present in `room`: its
// chat page answers 200.
inline std::unique_ptr<HttpClient> VisitorInRoom(uint16_t port, const std::string& name, int room = 1,
                                                 const std::vector<std::pair<std::string, std::string>>& more = {}) {
  auto client = LoggedInVisitor(port, name, more);
  EXPECT_EQ(client->Get("/chat?room=" + std::to_string(room)).status, 200) << name;
  return client;
}

// A visitor present in a room, with the message index its entry page gave
// (the ID_CHAT_INDEX its window's frames post).
struct RoomVisitor {
  std::unique_ptr<HttpClient> client;
  std::string index;
};

// Logged in under `name` and present in `room`, its index read from the
// entry page ("" when the page has none, which fails the test).
inline RoomVisitor EnterWithIndex(uint16_t port, const std::string& name, int room = 1) {
  auto client = LoggedInVisitor(port, name);
  const HttpReply entry = client->Get("/chat?room=" + std::to_string(room));
  std::smatch found;
  EXPECT_TRUE(std::regex_search(entry.body, found, std::regex("name='ID_CHAT_INDEX' value='(-?[0-9]+)'")))
      << name << ": " << entry.body;
  return {std::move(client), found.empty() ? std::string() : found[1].str()};
}

// Sends `message` from the visitor's message form to `recipient` (its user
// number, "-1" for the room): the save answers 200.
inline void SendMessage(RoomVisitor& v, const std::string& message, const std::string& recipient) {
  HttpReply reply = v.client->Post("/chat", {{"QUERY", "CHAT_MSG_SAVE"},
                                             {"ID_ROOM", "1"},
                                             {"FRAME_SRC", "FBOTTOM"},
                                             {"message", message},
                                             {"CHATICON", ""},
                                             {"recipient", recipient},
                                             {"ID_CHAT_INDEX", v.index}});
  EXPECT_EQ(reply.status, 200) << v.index << ": " << message;
}

}  // namespace corvalo::testing

#endif  // CORVALO_TESTS_SUPPORT_VISITOR_H_
