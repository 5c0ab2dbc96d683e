// Guards the JSON text of the pushed window's requests: a visitor's text
// written into JSON cannot end its string or a script it lands in, and the
// request bodies read back as sent or are refused.
#include "host/json_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalo::host {
namespace {

TEST(JsonTextTest, StringsCannotEndEarly) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a \"quote\" and \\", "\"a \\\"quote\\\" and \\\\\""},
      {"</script><b>", "\"\\u003c/script>\\u003cb>\""},
      {"line\nend\r\ttab\x01", "\"line\\nend\\r\\ttab\\u0001\""},
      {"\xE2\x80\xA8 and \xE2\x80\xA9", "\"\\u2028 and \\u2029\""},
      {"caf\xC3\xA9 \xD9\x85\xD8\xB1\xD9\x8A\xD9\x85", "\"caf\xC3\xA9 \xD9\x85\xD8\xB1\xD9\x8A\xD9\x85\""},
      {"bad \xFF byte \xC3", "\"bad \xEF\xBF\xBD byte \xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(JsonTextTest, ObjectsReadBackOrAreRefused) {
  const auto members =
      ParseJsonObject(" {\"text\":\"h\\u00e9 \\ud83d\\ude00\\n\",\"to\":12,\"icon\":null,\"x\":true,\"y\":-1.5e2} ");
  EXPECT_EQ(members.at("text").text, "h\xC3\xA9 \xF0\x9F\x98\x80\n");
  EXPECT_EQ(members.at("to").kind, JsonValue::Kind::kNumber);
  EXPECT_EQ(members.at("to").number, 12);
  EXPECT_EQ(members.at("icon").kind, JsonValue::Kind::kNull);
  EXPECT_TRUE(members.at("x").boolean);
  EXPECT_EQ(members.at("y").number, -150);
  EXPECT_TRUE(ParseJsonObject("{}").empty());
  for (const char* bad :
       {"", "[]", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\":1} x", "{a:1}", "{\"a\":[1]}", "{\"a\":{\"b\":1}}",
        "{\"a\":\"\\ud800\"}", "{\"a\":\"\xFF\"}", "{\"a\":\"tab\there\"}", "{\"a\":01x}", "{\"a\":tru}"}) {
    EXPECT_THROW(ParseJsonObject(bad), JsonError) << bad;
  }
}

}  // namespace
}  // namespace corvalo::host
