// Guards the chat object itself: defaults after page start, the name rule,
// the language rule, the colour and label tables, and access by member name.
#include "core/vintalk.h"

#include <gtest/gtest.h>

#include "automation/error.h"
#include "core/labels.h"
#include "corvalo/classes.h"
#include "host/memory_context.h"
#include "support/registry_file.h"

namespace corvalo::core {
namespace {

using automation::AutomationError;
using automation::Variant;

class VintalkTest : public ::testing::Test {
 protected:
  // Creates the object by name and starts the page, as a chat page does.
  std::shared_ptr<automation::Dispatch> StartObject() {
    auto object = LibraryClasses().Create("Corvalo.Vintalk");
    std::vector<Variant> args = {Variant(std::shared_ptr<automation::Dispatch>(page_.context))};
    object->Call("OnStartPage", args);
    return object;
  }
  // The cast is to a reference, so an object of another class throws std::bad_cast instead of
  // yielding a null pointer.
  Vintalk& AsVintalk(const std::shared_ptr<automation::Dispatch>& object) { return dynamic_cast<Vintalk&>(*object); }

  host::MemoryPage page_;
};

TEST_F(VintalkTest, DefaultsAfterPageStart) {
  // Has to stand before the object is started: a registry language would replace the "EN" expected
  // at the end.
  testing::RegistryFile no_registry;
  auto object = StartObject();
  Vintalk& chat = AsVintalk(object);
  // Read by name, a property must match in type as well as value, hence the explicit int16_t. The
  // calls on chat below go straight to the C++ getters.
  EXPECT_EQ(object->Get("RefreshRate"), Variant(int16_t{2000}));
  EXPECT_EQ(object->Get("MaxMsgDisp"), Variant(int16_t{-1}));
  EXPECT_EQ(object->Get("UserTimeOut"), Variant(int16_t{900}));
  EXPECT_EQ(object->Get("MaxMsgNb"), Variant(int16_t{-1}));
  EXPECT_EQ(object->Get("ConnectString"), Variant(""));
  EXPECT_EQ(chat.MaxMsgSize(), 255);
  EXPECT_FALSE(chat.HTMLEncode());
  EXPECT_EQ(chat.MsgEnter(), "<user> has entered the room.");
  EXPECT_EQ(chat.MsgQuit(), "<user> left the room.");
  EXPECT_EQ(chat.MsgQuitTimeout(), "<user> left the room (timeout).");
  EXPECT_EQ(chat.MsgPrivate(), "private : from <userfrom> to <userto>.");
  EXPECT_EQ(chat.MsgPause(), "<user> takes a break.");
  EXPECT_EQ(chat.MsgPauseEnd(), "<user> comes back.");
  EXPECT_EQ(chat.ImagesPath(), "/Corvalo/images");
  EXPECT_EQ(chat.LastMsgNb(), 10);
  EXPECT_FALSE(chat.KeepUserInfo());
  EXPECT_EQ(chat.CloseActionHref(), "");
  EXPECT_EQ(chat.UserListSize(), 5);
  EXPECT_EQ(chat.PercentListSize(), 65);
  EXPECT_FALSE(chat.ShowDate());
  // With dates off the date column takes 0 percent, and author and message columns share the width
  // as 30 + 70 = 100.
  EXPECT_EQ(chat.PercentAuthorColSize(), 30);
  EXPECT_EQ(chat.PercentMsgColSize(), 70);
  EXPECT_EQ(chat.PercentDateColSize(), 0);
  EXPECT_EQ(chat.Language(), "EN");
  EXPECT_EQ(chat.ChatIcons()->Count(), 0);
}

TEST_F(VintalkTest, PageStartOverwritesEarlierValuesButNotIdentityOrLanguage) {
  testing::RegistryFile no_registry;
  Vintalk chat;
  // These values are all set before page start, which splits them in two groups. The connect
  // string and refresh rate fall back to their defaults, while the user name, date column width
  // and language survive.
  chat.SetConnectString("sqlite3://db=x.db");
  chat.SetRefreshRate(5);
  chat.SetUserName("ann");
  chat.SetPercentDateColSize(12);
  chat.SetLanguage("FR");
  chat.OnStartPage(*page_.context);
  EXPECT_EQ(chat.ConnectString(), "");
  EXPECT_EQ(chat.RefreshRate(), 2000);
  EXPECT_EQ(chat.UserName(), "ann");
  EXPECT_EQ(chat.PercentDateColSize(), 12);
  EXPECT_EQ(chat.Language(), "FR");
  // The label shows that page start loads the texts of the language already chosen and does not
  // merely keep its code.
  EXPECT_EQ(chat.Label("202"), "Quitter");
}

TEST_F(VintalkTest, ColourTableInOrderWithDefaults) {
  auto object = StartObject();
  // This is a reference into the object's own table, so object has to stay alive while entries is
  // used.
  const auto& entries = AsVintalk(object).Colors()->entries();
  // Stops the test on a wrong size, because the fixed index 10 below would otherwise read past the
  // end of a shorter table.
  ASSERT_EQ(entries.size(), 28u);
  EXPECT_EQ(entries.front(), (std::pair<std::string, std::string>{"FRAME_BORDER", "#FFCC66"}));
  EXPECT_EQ(entries[10], (std::pair<std::string, std::string>{"COLHEADER_CAPTION_BG", "#128DB9"}));
  EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>{"MSGLIST_USER_FONT", "blue"}));
  // A page changes a colour through the table it reads by name.
  auto colors = object->Get("Colors").ToObject();
  // The key comes first and the new value last. The empty member name in the Invoke below
  // addresses the table's default property, as a script does with Colors("FRAME_BORDER") = "red".
  std::vector<Variant> put = {Variant("FRAME_BORDER"), Variant("red")};
  colors->Invoke("", automation::CallKind::kPut, put);
  EXPECT_EQ(AsVintalk(object).Color("FRAME_BORDER"), "red");
  // An unknown colour name gives an empty text, not an error.
  EXPECT_EQ(AsVintalk(object).Color("LINK_COLOR"), "");
  // The next request starts from the defaults again.
  EXPECT_EQ(AsVintalk(StartObject()).Color("FRAME_BORDER"), "#FFCC66");
}

// Each apostrophe becomes a backquote, not only the first, as "O'Brien's" shows. The
// administration's users get a hyphen in the same place, so the two rules must not be merged.
TEST_F(VintalkTest, NameRuleReplacesApostrophes) {
  auto object = StartObject();
  object->Put("UserName", Variant("O'Brien's"));
  object->Put("LastName", Variant("d'Arc"));
  object->Put("FirstName", Variant("Jeanne"));
  object->Put("Email", Variant("o'b@example.org"));
  Vintalk& chat = AsVintalk(object);
  EXPECT_EQ(chat.UserName(), "O`Brien`s");
  EXPECT_EQ(chat.LastName(), "d`Arc");
  EXPECT_EQ(chat.Email(), "o`b@example.org");
  // The identity is first and last name joined by a blank, taken after cleaning. It needs both
  // parts, so clearing the last name below makes it fall back to the user name.
  EXPECT_EQ(chat.getIdentity(), "Jeanne d`Arc");
  chat.SetLastName("");
  EXPECT_EQ(chat.getIdentity(), "O`Brien`s") << "only a first name gives the user name";
}

// A non-empty registry value wins over the page, even one for which no texts exist. The code and
// the texts are separate: an unknown code set by the page is reported by Language while the labels
// loaded before stay, so "DE" still shows "Quit". Codes are case-sensitive, so "fr" from the
// registry loads nothing and leaves the label empty.
TEST_F(VintalkTest, LanguageRule) {
  struct Case {
    const char* what;
    std::optional<std::string> registry;  // nullopt: no file
    const char* page_sets;                // nullptr: the page sets nothing
    const char* language;
    const char* label_202;
  } cases[] = {
      {"no registry, no choice", std::nullopt, nullptr, "EN", "Quit"},
      {"no registry, page picks FR", std::nullopt, "FR", "FR", "Quitter"},
      {"no registry, unknown code keeps the texts", std::nullopt, "DE", "DE", "Quit"},
      {"registry FR wins over the page", "FR", "EN", "FR", "Quitter"},
      {"registry fr loads nothing and still wins", "fr", "EN", "fr", ""},
      {"empty registry value lets the page choose", "", "FR", "FR", "Quitter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so that each case drops its registry before the next one sets up
    // its own.
    std::optional<testing::RegistryFile> file;
    if (c.registry) {
      file.emplace(testing::RegistryFile::WithLanguage(*c.registry));
    } else {
      // The default constructor stands for no file at all, which is a different case from a file
      // whose language value is empty.
      file.emplace();
    }
    auto object = StartObject();
    // The lower-case name is deliberate input: members are found whatever their letter case.
    if (c.page_sets != nullptr) object->Put("language", Variant(c.page_sets));
    EXPECT_EQ(AsVintalk(object).Language(), c.language);
    EXPECT_EQ(AsVintalk(object).Label("202"), c.label_202);
  }
}

TEST_F(VintalkTest, SwitchingLanguageReplacesEveryLabel) {
  testing::RegistryFile no_registry;
  host::StringDictionary french, english;
  LoadLabels(french, "FR");
  LoadLabels(english, "EN");
  // Both languages must define the same number of labels. If English had fewer, French texts could
  // remain after the switch without the loop below noticing.
  ASSERT_EQ(french.Count(), 32);
  ASSERT_EQ(english.Count(), 32);
  EXPECT_EQ(english.Item("402"), "Corvalo message : ");
  EXPECT_EQ(french.Item("12"), "Vous n'êtes pas authentifié : vous devez vous enregistrer");
  Vintalk chat;
  // French is loaded first, so any label the later switch misses would still show its French text
  // where the two languages differ.
  chat.SetLanguage("FR");
  chat.OnStartPage(*page_.context);
  chat.SetLanguage("EN");
  for (const auto& [code, text] : english.entries()) {
    SCOPED_TRACE(code);
    EXPECT_EQ(chat.Label(code), text);
  }
}

TEST_F(VintalkTest, ObjectsInOtherLanguagesAtOnceKeepTheirOwnLabels) {
  testing::RegistryFile no_registry;
  // Both objects are alive at the same time, so labels kept in shared storage would show up as
  // French text in the English one.
  auto english = StartObject();
  auto french = StartObject();
  french->Put("Language", Variant("FR"));
  french->Put("Language", Variant("xx"));  // no texts: the French ones stay
  EXPECT_EQ(AsVintalk(french).Label("202"), "Quitter");
  EXPECT_EQ(AsVintalk(english).Label("202"), "Quit");
  EXPECT_EQ(AsVintalk(StartObject()).Label("202"), "Quit") << "a new object starts in its own language";
}

TEST_F(VintalkTest, ByNameAccessRules) {
  auto object = StartObject();
  // Returns the raised error's number, or 0 when f succeeds, so that a missing error fails the
  // comparison instead of passing unnoticed.
  auto error_of = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const AutomationError& e) {
      return e.number();
    }
    return 0;
  };
  // Write-only applies to access by name: the C++ getter UserName works, but a page asking for the
  // property is refused.
  EXPECT_EQ(error_of([&] { object->Get("UserName"); }), automation::kPropertyWriteOnly);
  EXPECT_EQ(error_of([&] { object->Put("Colors", Variant("x")); }), automation::kPropertyReadOnly);
  EXPECT_EQ(error_of([&] { object->Put("ChatIcons", Variant("x")); }), automation::kPropertyReadOnly);
  EXPECT_EQ(error_of([&] { object->Get("ShowRoomz"); }), automation::kUnknownMember);
  // The property takes a number, and "soon" cannot be converted to one.
  EXPECT_EQ(error_of([&] { object->Put("RefreshRate", Variant("soon")); }), automation::kTypeMismatch);
  // The property is a 16-bit integer with a maximum of 32767, so 40000 is refused as an overflow,
  // not wrapped to a negative number. The old value -1 stays, as checked next.
  EXPECT_EQ(error_of([&] { object->Put("MaxMsgNb", Variant(int32_t{40000})); }), automation::kOverflow);
  EXPECT_EQ(AsVintalk(object).MaxMsgNb(), -1);
  // Two conversions at once: the member name matches in lower case, and the text "True" becomes a
  // boolean.
  object->Put("showdate", Variant("True"));
  EXPECT_TRUE(AsVintalk(object).ShowDate());
  // Icons reached through the object, and enumerated in order.
  auto icons = object->Get("ChatIcons").ToObject();
  std::vector<Variant> smile = {Variant("smile"), Variant("smile.gif")};
  icons->Call("Add", smile);
  EXPECT_EQ(AsVintalk(object).ChatIcons()->Count(), 1);
}

// Before page start a label reads as empty and the colour table is a null pointer, so code that
// may run that early must test Colors before using it.
TEST_F(VintalkTest, HandlersNeedAStartedPage) {
  Vintalk chat;
  EXPECT_EQ(chat.Label("10"), "");
  EXPECT_EQ(chat.Colors(), nullptr);
}

}  // namespace
}  // namespace corvalo::core
