// Guards the dispatch on QUERY: exact, case-sensitive values, and room entry
// for everything else.
#include <gtest/gtest.h>

#include "automation/ascii.h"
#include "core/chat_requests.h"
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

// Every row of the table is answered by its own member, never by the room
// entry, and only under its exact name: in other letters it enters the room.
TEST(ShowRoomTest, EveryRowOfTheTableIsAnsweredByItsMember) {
  testing::RegistryFile no_registry;
  const std::string entry = "<HTML>\r\n<script>alert(";
  auto page_start = [&](const std::string& query) {
    testing::ChatPage p;
    p.page.request.SetQuery("QUERY", query);
    automation::Variant room(1);
    p.chat.ShowRoom(room);
    return p.Output().substr(0, entry.size());
  };
  for (const ChatRequest& request : ChatRequests()) {
    const std::string query(request.query);
    SCOPED_TRACE(query);
    EXPECT_NE(request.kind, RequestKind::kEntry) << "entry is what no row names";
    EXPECT_NE(page_start(query), entry);
    const std::string folded = automation::FoldCase(query);
    EXPECT_EQ(KindOfQuery(folded), RequestKind::kEntry);
    EXPECT_EQ(page_start(folded), entry);
  }
}

}  // namespace
}  // namespace corvalo::core
