// Guards talking in a room over HTTP against a running `corvalo serve`, on
// both engines, with three visitors: a public message reaches everybody, a
// private one only its sender and recipient, and the chosen recipient
// survives a reload of the user list.
#include <gtest/gtest.h>

#include <regex>

#include "support/http_client.h"
#include "support/served_test.h"
#include "support/server_process.h"
#include "support/test_database.h"
#include "support/visitor.h"

namespace corvalo {
namespace {

using testing::HttpClient;
using testing::HttpReply;

class TalkTest : public testing::ServedTest {
 protected:
  using Visitor = testing::RoomVisitor;
  void SetUp() override {
    testing::ServedTest::SetUp();
    Start();
  }
  Visitor Enter(const std::string& name) { return testing::EnterWithIndex(server_->port(), name); }
  static std::string List(Visitor& v) {
    HttpReply reply =
        v.client->Post("/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", v.index}});
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }
  static std::string Users(Visitor& v, const std::string& selected = "") {
    HttpReply reply =
        v.client->Post("/chat", {{"QUERY", "CHAT_USER_LIST"}, {"ID_ROOM", "1"}, {"ID_USER_SELECTED", selected}});
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }
  static bool Has(const std::string& page, const std::string& piece) { return page.find(piece) != std::string::npos; }
};

TEST_P(TalkTest, PublicAndPrivateMessagesBetweenThreeVisitors) {
  Visitor a = Enter("ann");
  Visitor b = Enter("bo");
  Visitor c = Enter("cy");

  HttpReply form = a.client->Post("/chat", {{"QUERY", "CHAT_MSG_FORM"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", a.index}});
  EXPECT_TRUE(Has(form.body, "<form name='form_send' action='/chat' method='post' target='FHIDE'>"));

  testing::SendMessage(a, "hello <b>everyone</b>", "-1");
  for (Visitor* v : {&a, &b, &c}) {
    EXPECT_TRUE(Has(List(*v), "<font color=black>hello <b>everyone</b></font></td>"));
  }

  // bo picks ann in the user list, as the list box does, and writes to her.
  const std::string users = Users(b);
  EXPECT_TRUE(Has(users, "value='3 users connected'"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(users, m, std::regex("<option value='([0-9]+)' STYLE='color=black'>ann</option>")));
  const std::string ann_id = m[1];
  EXPECT_FALSE(Has(users, ">bo</option>")) << "the visitor is not listed";

  testing::SendMessage(b, "just for you", ann_id);
  const std::string private_text = "<font color=blue>just for you</font></td>";
  const std::string in_a = List(a);
  EXPECT_TRUE(Has(in_a, private_text));
  EXPECT_TRUE(Has(in_a, "private : from <font color=blue>bo</font> to <font color=red>ann</font>."));
  const std::string in_b = List(b);
  EXPECT_TRUE(Has(in_b, private_text));
  EXPECT_TRUE(Has(in_b, "private : from <font color=blue>bo</font> to <font color=red>ann</font>."));
  EXPECT_FALSE(Has(List(c), "just for you"));

  // The synchronisation frame reloads the list with the choice it carries.
  const std::string reloaded = Users(b, ann_id);
  EXPECT_TRUE(Has(reloaded, "<option selected value='" + ann_id + "' STYLE='color=black'>ann</option>"));
  EXPECT_TRUE(Has(reloaded, "NAME='ID_USER_SELECTED' VALUE='" + ann_id + "'"));

  // Searching the list finds the public message, for a visitor who asks.
  HttpReply found = c.client->Post(
      "/chat", {{"QUERY", "CHAT_MSG_LIST"}, {"ID_ROOM", "1"}, {"ID_CHAT_INDEX", c.index}, {"TEXT", "every"}});
  EXPECT_TRUE(Has(found.body, "hello <b>everyone</b>"));
  EXPECT_FALSE(Has(found.body, "has entered the room."));
}

CORVALO_INSTANTIATE_DATABASE_TEST(TalkTest);

}  // namespace
}  // namespace corvalo
