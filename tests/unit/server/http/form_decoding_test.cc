// Guards the decoding of query strings and urlencoded form bodies: blanks, escapes, malformed input.
#include "server/http/form_decoding.h"

#include <gtest/gtest.h>

namespace corvalo::server {
namespace {

TEST(FormDecodingTest, DecodesComponents) {
  struct Case {
    const char* encoded;
    std::string form;  // as a name or value
    std::string path;  // as a path segment
  } cases[] = {
      {"a+b", "a b", "a+b"},
      {"%41%62", "Ab", "Ab"},
      {"%c3%A9t%C3%a9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"%2B%26%3D", "+&=", "+&="},
      {"%2e%2e%2f", "../", "../"},
      // Malformed escapes stay as they are.
      {"100%", "100%", "100%"},
      {"%", "%", "%"},
      {"%4", "%4", "%4"},
      {"%zz%4g", "%zz%4g", "%zz%4g"},
      {"%%41", "%A", "%A"},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2)},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(DecodeFormComponent(c.encoded), c.form);
    EXPECT_EQ(DecodePathComponent(c.encoded), c.path);
  }
}

TEST(FormDecodingTest, SplitsFieldsInOrder) {
  std::vector<FormField> fields;
  ParseFormEncoded("QUERY=CHAT_MSG&&Text=hi+there%21&flag&=orphan&a=1=2&QUERY=again", false, fields);
  std::vector<std::pair<std::string, std::string>> got;
  for (const FormField& f : fields) got.emplace_back(f.name, f.value);
  std::vector<std::pair<std::string, std::string>> want = {
      {"QUERY", "CHAT_MSG"}, {"Text", "hi there!"}, {"flag", ""}, {"", "orphan"}, {"a", "1=2"}, {"QUERY", "again"}};
  EXPECT_EQ(got, want);

  fields.clear();
  ParseFormEncoded("ID_Room=3", true, fields);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "id_room");
}

}  // namespace
}  // namespace corvalo::server
