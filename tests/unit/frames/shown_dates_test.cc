// Guards one clock for pages of hosts in different zones: what two pages
// save at the same moment is stored with the same UTC stamp, and each page's
// message list shows that stamp in its own zone.
#include <gtest/gtest.h>

#include <regex>

#include "support/chat_database.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

class ShownDatesTest : public testing::ChatDatabaseTest {
 protected:
  // A page of a host `offset` seconds from UTC, on the shared clock.
  std::unique_ptr<testing::ChatPage> PageIn(int64_t offset, const std::string& user) {
    auto page = NewPage();
    page->page.server.SetZoneOffset(offset);
    page->chat.SetUserName(user);
    page->chat.SetShowDate(true);
    return page;
  }
  void Save(int64_t offset, const std::string& user, const std::string& message) {
    auto page = PageIn(offset, user);
    page->page.request.SetForm("QUERY", "CHAT_MSG_SAVE");
    page->page.request.SetForm("ID_ROOM", "1");
    page->page.request.SetForm("message", message);
    page->page.request.SetForm("recipient", "-1");
    automation::Variant room(1);
    page->chat.ShowRoom(room);
  }
  std::string List(int64_t offset, const std::string& user) {
    auto page = PageIn(offset, user);
    page->page.request.SetForm("QUERY", "CHAT_MSG_LIST");
    page->page.request.SetForm("ID_ROOM", "1");
    automation::Variant room(1);
    page->chat.ShowRoom(room);
    return page->Output();
  }
  testing::RegistryFile no_registry_;
};

TEST_P(ShownDatesTest, OneStoredStampShownInEachPagesZone) {
  constexpr int64_t kParis = 3600;
  constexpr int64_t kNewYork = -5 * 3600;
  AddPresentUser(5, "ann");
  AddPresentUser(6, "bo");
  Save(kParis, "ann", "from Paris");
  Save(kNewYork, "bo", "from New York");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM CHAT WHERE DATE_CREATION = '" + now_.ToText() + "'"), 2)
      << "both stored at " << now_.ToText();

  // The date cells of the list, in order.
  auto dates = [](const std::string& list) {
    static const std::regex cell("<td valign=top width='0%'><font color=black>([^<]*)</font></td>");
    std::vector<std::string> out;
    for (std::sregex_iterator it(list.begin(), list.end(), cell), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  };
  using Dates = std::vector<std::string>;
  EXPECT_EQ(dates(List(kParis, "ann")), (Dates{"2026-12-22 11:30:00", "2026-12-22 11:30:00"}));
  EXPECT_EQ(dates(List(kNewYork, "bo")), (Dates{"2026-12-22 05:30:00", "2026-12-22 05:30:00"}));
  EXPECT_EQ(dates(List(0, "ann")), (Dates{"2026-12-22 10:30:00", "2026-12-22 10:30:00"})) << "UTC as stored";
}

CORVALO_INSTANTIATE_DATABASE_TEST(ShownDatesTest);

}  // namespace
}  // namespace corvalo::core
