// Guards the dispatch on QUERY: exact, case-sensitive values, and room entry
// for everything else.
#include <gtest/gtest.h>

#include "support/chat_page.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

TEST(ShowRoomTest, DispatchOnQuery) {
  testing::RegistryFile no_registry;
  struct Case {
    const char* query;  // nullptr: no QUERY at all
    const char* starts_with;
  } cases[] = {
      {nullptr, "<HTML>\r\n<script>alert("},      {"", "<HTML>\r\n<script>alert("},
      {"chat_frame", "<HTML>\r\n<script>alert("}, {"CHAT_FRAMES", "<HTML>\r\n<script>alert("},
      {"CHAT_FRAME", "<SCRIPT>\r\nvar watched"},  {"BORDER", "<HTML>\r\n<HEAD>\r\n</HEAD>\r\n<BODY BGCOLOR=#FFCC66>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query == nullptr ? "(none)" : c.query);
    testing::ChatPage p;
    if (c.query != nullptr) p.page.request.SetQuery("QUERY", c.query);
    automation::Variant room(1);
    p.chat.ShowRoom(room);
    EXPECT_EQ(p.Output().substr(0, std::string(c.starts_with).size()), c.starts_with);
  }
}

}  // namespace
}  // namespace corvalo::core
