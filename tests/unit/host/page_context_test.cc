// Guards what the chat object relies on in the page context: request lookup,
// encoding, path mapping, the string dictionary, the settable clock and the
// zone its stamps are shown in.
#include <gtest/gtest.h>

#include "automation/error.h"
#include "host/memory_context.h"
#include "host/string_dictionary.h"

namespace corvalo::host {
namespace {

using automation::AutomationError;
using automation::Variant;

TEST(RequestTest, QueryStringComesBeforeFormAndNamesIgnoreCase) {
  MemoryRequest request;
  request.SetForm("TEXT", "from form");
  request.SetForm("ID_ROOM", "7");
  request.SetQuery("id_room", "3");
  request.SetQuery("id_room", "4");  // a repeated name keeps its first value
  EXPECT_EQ(request.Value("ID_ROOM"), "3");
  EXPECT_EQ(request.Value("Text"), "from form");
  EXPECT_EQ(request.Value("missing"), "");
  request.SetServerVariable("SCRIPT_NAME", "/chat");
  EXPECT_EQ(request.ServerVariable("script_name"), "/chat");
  EXPECT_EQ(request.ServerVariable("HTTP_USER_AGENT"), "");
}

TEST(ServerTest, HtmlEncodeCoversTheFiveCharacters) {
  MemoryServer server;
  EXPECT_EQ(server.HTMLEncode(R"(<a href="x" title='y'>&amp;</a>)"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(server.HTMLEncode("été"), "été");
}

TEST(ServerTest, MapPathStaysUnderTheRoot) {
  MemoryServer server("/srv/site/");
  EXPECT_EQ(server.MapPath("/Corvalo/images/smile.gif"), "/srv/site/Corvalo/images/smile.gif");
  EXPECT_EQ(server.MapPath("/Corvalo/./images/../images/x.gif"), "/srv/site/Corvalo/images/x.gif");
  for (const char* bad : {"/../etc/passwd", "/Corvalo/../../etc/passwd", "..", "/a\\..\\..\\b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(server.MapPath(bad), AutomationError);
  }
}

TEST(ServerTest, ClockIsSettable) {
  MemoryServer server;
  server.SetNow(*automation::DateTime::FromCivil(2026, 12, 22, 10, 0, 0));
  server.Advance(61);
  EXPECT_EQ(server.Now().ToText(), "2026-12-22 10:01:01");
}

TEST(ServerTest, StampsShowAtTheZonesOffset) {
  const automation::DateTime noon = *automation::DateTime::FromCivil(2026, 12, 22, 12, 0, 0);
  MemoryServer server;
  EXPECT_EQ(server.ShowTime(noon), noon) << "UTC unless told otherwise";
  server.SetZoneOffset(-5 * 3600);
  EXPECT_EQ(server.ShowTime(noon).ToText(), "2026-12-22 07:00:00");
  server.SetNow(noon);
  EXPECT_EQ(server.Now(), noon) << "the clock stays UTC";
}

TEST(ServerTest, KeepsTheLoggedLinesMasked) {
  MemoryPage page;
  page.server.Log("cannot open the database: bad password=hunter2");
  page.server.Log("second");
  EXPECT_EQ(page.logged(), (std::vector<std::string>{"cannot open the database: bad password=***", "second"}));
}

TEST(ServerTest, EachServerSignsWithAKeyOfItsOwnUnlessGivenOne) {
  MemoryServer one;
  MemoryServer other;
  const std::string token = one.SignToken({"1", "ann"}, 60);
  EXPECT_EQ(one.VerifyToken(token), (TokenFields{"1", "ann"}));
  EXPECT_EQ(other.VerifyToken(token), std::nullopt) << "no key is shared by default";
  MemoryServer first(".", nullptr, "a key both pages of a site share");
  MemoryServer second(".", nullptr, "a key both pages of a site share");
  EXPECT_EQ(second.VerifyToken(first.SignToken({"x"}, 60)), (TokenFields{"x"}));
}

TEST(StringDictionaryTest, KeepsOrderAndReadsMissingAsEmpty) {
  StringDictionary d;
  d.Add("B", "2");
  d.Add("A", "1");
  d.Set("B", "3");
  EXPECT_EQ(d.Item("B"), "3");
  EXPECT_EQ(d.Item("b"), "") << "keys match with case";
  EXPECT_EQ(d.Count(), 2) << "reading a missing key adds nothing";
  EXPECT_EQ(d.entries().front().first, "B");
  EXPECT_THROW(d.Add("A", "again"), AutomationError);
  d.Remove("B");
  EXPECT_EQ(d.Item("A"), "1");
  EXPECT_EQ(d.Count(), 1);
}

TEST(StringDictionaryTest, ByName) {
  StringDictionary d;
  std::vector<Variant> put = {Variant("K"), Variant("v")};
  d.Invoke("", automation::CallKind::kPut, put);
  EXPECT_EQ(d.Get("item", {Variant("K")}).ToText(), "v");
  EXPECT_TRUE(d.Get("", {Variant("none")}).IsEmpty());
  EXPECT_EQ(d.Get("COUNT").ToInt32(), 1);
}

}  // namespace
}  // namespace corvalo::host
