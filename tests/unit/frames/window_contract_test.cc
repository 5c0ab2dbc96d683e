// Guards the chat window's cross-frame contract: every frame the frameset
// loads is rendered for a visitor taking part, and every reference one
// frame's script makes into another ("parent.F.document.FORM.FIELD") and
// every form's target must find the frame, form and field it names there.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/chat_database.h"

namespace corvalo::core {
namespace {

// What a script may call or read on a form or field; not a name the page defines.
const std::set<std::string> kMembers = {"submit", "value", "focus", "length", "checked", "reset"};

// Whether `page` defines an element named `name` (any of the quotings the pages use).
bool Defines(const std::string& page, const std::string& name) {
  const std::regex element("\\bname=['\"]?" + name + "['\" >]", std::regex::icase);
  return std::regex_search(page, element);
}

// The references of `page` (rendered in `frame`) that `pages` do not satisfy.
std::vector<std::string> Unmet(const std::string& frame, const std::string& page,
                               const std::map<std::string, std::string>& pages, const std::set<std::string>& frames) {
  std::vector<std::string> unmet;
  const std::regex reference(R"(parent\.(\w+)\.document\.(\w+)(?:\.(\w+))?)");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), reference); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1], form = (*it)[2], field = (*it)[3];
    const auto other = pages.find(target);
    if (other == pages.end()) {
      unmet.push_back(frame + " -> " + it->str() + ": no such frame");
      continue;
    }
    if (!Defines(other->second, form)) unmet.push_back(frame + " -> " + it->str() + ": no form " + form);
    if (!field.empty() && kMembers.count(field) == 0 && !Defines(other->second, field)) {
      unmet.push_back(frame + " -> " + it->str() + ": no field " + field);
    }
  }
  const std::regex target_attribute(R"(target='(\w+)')", std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), target_attribute); it != std::sregex_iterator(); ++it) {
    if (frames.count((*it)[1]) == 0) unmet.push_back(frame + " -> " + it->str() + ": no such frame");
  }
  return unmet;
}

class WindowContractTest : public testing::ChatDatabaseTest {
 protected:
  void SetUp() override {
    testing::ChatDatabaseTest::SetUp();
    conn_.Execute("UPDATE ROOM SET DATE_LASTEVENT = '2026-12-22 10:00:00' WHERE ID_ROOM = 1");
    AddPresentUser(5, "ann");
    AddPresentUser(6, "bo");
    conn_.Execute("UPDATE ROOM_CHATUSER SET DATE_LASTVISIT = '2026-12-22 10:29:59'");
    AddEvents(1, 3);
  }

  std::string Render(const std::string& query, std::initializer_list<std::pair<const char*, const char*>> values = {}) {
    auto page = NewPage();
    page->chat.SetUserName("ann");
    page->chat.SetUserTimeOut(600);
    page->chat.ChatIcons()->Add("smile", "smile.gif");
    page->page.request.SetQuery("QUERY", query);
    page->page.request.SetQuery("ID_ROOM", "1");
    page->page.request.SetQuery("ID_CHAT_INDEX", "1");
    for (const auto& [name, value] : values) page->page.request.SetForm(name, value);
    automation::Variant room(1);
    page->chat.ShowRoom(room);
    return page->Output();
  }

  // Each frame of the frameset with the page it loads, and the pages that
  // answer into the hidden frame (the actions).
  std::map<std::string, std::string> WindowPages(std::vector<std::string>& actions) {
    const std::string frameset = Render("CHAT_FRAME");
    std::map<std::string, std::string> pages;
    const std::regex frame(R"(<FRAME NAME='(\w+)'\s+SRC='[^?']*\?QUERY=(\w+)[^']*')");
    for (auto it = std::sregex_iterator(frameset.begin(), frameset.end(), frame); it != std::sregex_iterator(); ++it) {
      pages[(*it)[1]] = Render((*it)[2]);
    }
    actions = {Render("CHAT_USER_DISCONNECT", {{"ID_CHATEVENT", "6"}}), Render("CHAT_USER_CONNECT"),
               Render("CHAT_MSG_SAVE", {{"message", "hi"}, {"recipient", "-1"}, {"FRAME_SRC", "FBOTTOM"}})};
    return pages;
  }
};

TEST_P(WindowContractTest, EveryCrossFrameReferenceFindsWhatItNames) {
  std::vector<std::string> actions;
  const std::map<std::string, std::string> pages = WindowPages(actions);
  std::set<std::string> frames;
  for (const auto& [name, page] : pages) frames.insert(name);
  ASSERT_EQ(frames.size(), 12u) << "the frameset's frames were not all found";
  // A leave answers into the hidden frame too; render it last, it ends the visit.
  actions.push_back(Render("CHAT_QUIT", {{"ID_USER", "5"}, {"FRAME_SRC", "FHEADER"}}));

  size_t references = 0;
  const std::regex any_reference(R"(parent\.\w+)");
  for (const auto& [name, page] : pages) {
    for (const std::string& miss : Unmet(name, page, pages, frames)) ADD_FAILURE() << miss;
    references += std::distance(std::sregex_iterator(page.begin(), page.end(), any_reference), std::sregex_iterator());
  }
  for (const std::string& page : actions) {
    for (const std::string& miss : Unmet("FHIDE", page, pages, frames)) ADD_FAILURE() << miss;
  }
  EXPECT_GT(references, 5u) << "the frames make cross-frame references; the pattern found too few";
}

TEST_P(WindowContractTest, AReferenceToANameNoFrameDefinesIsCaught) {
  std::vector<std::string> actions;
  const std::map<std::string, std::string> pages = WindowPages(actions);
  std::set<std::string> frames;
  for (const auto& [name, page] : pages) frames.insert(name);
  const std::string broken =
      "parent.FLIST.document.FormRefresh.NO_SUCH_FIELD.value; parent.FUSERS.document.NoForm.submit();"
      " parent.FNOWHERE.document.x; <form target='FMISSING'>";
  EXPECT_EQ(Unmet("FHIDE", broken, pages, frames).size(), 4u);
}

CORVALO_INSTANTIATE_DATABASE_TEST(WindowContractTest);

}  // namespace
}  // namespace corvalo::core
