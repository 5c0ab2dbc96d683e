// Guards the icon collection: order, lookup by position and by name, the
// empty answer for a miss, and the refusal of a duplicate name.
#include "core/icons.h"

#include <gtest/gtest.h>

#include "automation/enumerator.h"
#include "automation/error.h"

namespace corvalo::core {
namespace {

using automation::Variant;

// Fills an Icons collection and looks entries up by position, starting at 1, or by name in any
// case, first through the C++ methods and then through calls by member name. A miss gives a null
// pointer, while a duplicate name raises an error.
TEST(IconsTest, LookupsAndOrder) {
  Icons icons;
  icons.Add("smile", "smile.gif");
  icons.Add("wink", "wink.gif");
  EXPECT_EQ(icons.Count(), 2);
  EXPECT_EQ(icons.item(Variant(1))->Name(), "smile");
  EXPECT_EQ(icons.item(Variant(int16_t{2}))->Image(), "wink.gif");
  EXPECT_EQ(icons.item(Variant(2.0))->Name(), "wink");
  EXPECT_EQ(icons.item(Variant("wink"))->Image(), "wink.gif");
  EXPECT_EQ(icons.item(Variant("SMILE"))->Name(), "smile");
  // Neither Empty, Null nor a number far beyond 32 bits may let a conversion error escape; each is
  // just a miss.
  for (const Variant& miss :
       {Variant(0), Variant(3), Variant(-1), Variant("frown"), Variant(), Variant::Null(), Variant(1e12)}) {
    EXPECT_EQ(icons.item(miss), nullptr);
  }
}

TEST(IconsTest, DuplicateNameIsRefusedAndChangesNothing) {
  Icons icons;
  icons.Add("smile", "smile.gif");
  // Names that differ only in case are duplicates, in line with the lookup.
  EXPECT_THROW(icons.Add("Smile", "other.gif"), automation::AutomationError);
  EXPECT_EQ(icons.Count(), 1);
  EXPECT_EQ(icons.item(Variant("smile"))->Image(), "smile.gif");
}

TEST(IconsTest, ByNameWithEnumerator) {
  Icons icons;
  std::vector<Variant> a = {Variant("smile"), Variant("smile.gif")};
  std::vector<Variant> b = {Variant("wink"), Variant("wink.gif")};
  icons.Call("add", a);
  icons.Call("Add", b);
  EXPECT_EQ(icons.Get("Count").ToInt32(), 2);
  EXPECT_EQ(icons.Get("", {Variant(1)}).ToObject()->Get("Name").ToText(), "smile");
  // By name, a miss arrives as a Variant holding a null object, so ToObject still works on it.
  EXPECT_EQ(icons.Get("item", {Variant("nope")}).ToObject(), nullptr);
  // The cast gives access to the C++ Next, whose result ends the loop below when it tests false.
  auto e = std::dynamic_pointer_cast<automation::Enumerator>(icons.Get("_NewEnum").ToObject());
  ASSERT_TRUE(e);
  std::vector<std::string> names;
  while (auto next = e->Next()) names.push_back(next->ToObject()->Get("Name").ToText());
  EXPECT_EQ(names, (std::vector<std::string>{"smile", "wink"}));
  EXPECT_THROW(icons.item(Variant(1))->Put("Name", Variant("x")), automation::AutomationError);
}

}  // namespace
}  // namespace corvalo::core
