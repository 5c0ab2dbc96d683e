// Guards calls by member name: case, access kinds, argument counts, by-reference
// arguments, the default member, the class factory and enumerators.
#include "automation/member_table.h"

#include <gtest/gtest.h>

#include "automation/class_factory.h"
#include "automation/enumerator.h"

namespace corvalo::automation {
namespace {

// Sample is a small object whose members are reached by name: Put, Get and Call end in Invoke,
// which passes the name, call kind and arguments to a MemberTable that picks the getter, setter or
// function. Its fields are public so that the tests can compare them with what went through the
// table. The tests after it cover the table's errors and by-reference arguments, then the class
// factory and the enumerator.
class Sample : public Dispatch {
 public:
  int16_t Rate() const { return rate_; }
  void SetRate(int16_t rate) { rate_ = rate; }
  void SetSecret(const std::string& secret) { secret_ = secret; }
  const std::string& Id() const { return id_; }

  std::string_view ClassName() const override { return "Sample"; }
  Variant Invoke(std::string_view member, CallKind kind, std::span<Variant> args) override {
    // Built once, on the first call, and shared by all Sample objects; that works because the
    // entries hold no object and get the current one through *this.
    static const MemberTable<Sample> table = [] {
      MemberTable<Sample> t("Sample");
      t.ReadWrite("Rate", &Sample::Rate, &Sample::SetRate)
          .WriteOnly("Secret", &Sample::SetSecret)
          .ReadOnly("Id", &Sample::Id)
          .Method(
              "Twice",
              [](Sample&, std::span<Variant> a) {
                // The result replaces the argument and the return value is just True, so a test
                // can tell the two ways back apart.
                a[0] = Variant(a[0].ToInt32() * 2);  // by reference
                return Variant(true);
              },
              1, 1)
          .Property(
              "item", [](Sample&, std::span<Variant> a) { return Variant(a[0].ToInt32() + 1); }, {}, 1)
          .Default("item");
      return t;
    }();
    return table.Invoke(*this, member, kind, args);
  }

  int16_t rate_ = 0;
  std::string secret_;
  std::string id_ = "s1";
};

int32_t ErrorNumber(const std::function<void()>& f) {
  try {
    f();
  } catch (const AutomationError& e) {
    return e.number();
  }
  // Zero stands for "nothing raised"; exceptions of other types pass through and fail the test.
  return 0;
}

TEST(MemberTableTest, NamesIgnoreCase) {
  Sample s;
  // The text "12" is converted to the setter's int16_t, which is why reading it back gives kInt16
  // and not text.
  s.Put("RATE", Variant("12"));
  EXPECT_EQ(s.rate_, 12);
  EXPECT_EQ(s.Get("rate").ToInt32(), 12);
  EXPECT_EQ(s.Get("rAtE").type(), VariantType::kInt16);
}

TEST(MemberTableTest, AccessErrors) {
  Sample s;
  // "fast" is no number and raises a type mismatch, while "40000" is one but exceeds the 32767 of
  // an int16_t and raises an overflow.
  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t error;
  } cases[] = {
      {"read write-only", [&] { s.Get("Secret"); }, kPropertyWriteOnly},
      {"write read-only", [&] { s.Put("Id", Variant("x")); }, kPropertyReadOnly},
      {"unknown member", [&] { s.Get("Nope"); }, kUnknownMember},
      {"missing argument", [&] { s.Call("Twice"); }, kWrongArgumentCount},
      {"bad value", [&] { s.Put("Rate", Variant("fast")); }, kTypeMismatch},
      {"value too big", [&] { s.Put("Rate", Variant("40000")); }, kOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ErrorNumber(c.call), c.error);
  }
  EXPECT_EQ(s.rate_, 0) << "a failed conversion must not set the property";
  s.Put("secret", Variant("k"));
  // Read from the field, since Get on a write-only member raises an error.
  EXPECT_EQ(s.secret_, "k");
}

TEST(MemberTableTest, ByReferenceArgumentsAndDefaultMember) {
  Sample s;
  // The vector must be named: Call writes 42 into its first element, which a temporary would lose.
  std::vector<Variant> args = {Variant(21)};
  EXPECT_TRUE(s.Call("twice", args).ToBool());
  EXPECT_EQ(args[0].ToInt32(), 42);
  // An empty name selects the default member, here item, which returns its argument plus one.
  EXPECT_EQ(s.Get("", {Variant(1)}).ToInt32(), 2);
}

TEST(ClassFactoryTest, CreatesByNameAndRefusesUnknown) {
  ClassFactory factory;
  factory.Register("Test.Sample", [] { return std::make_shared<Sample>(); });
  EXPECT_EQ(factory.Create("test.SAMPLE")->ClassName(), "Sample");
  // Caught by hand because the description is checked too: it must contain the name that was asked
  // for.
  try {
    factory.Create("Test.Missing");
    FAIL() << "expected an error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kCannotCreateObject);
    EXPECT_NE(e.description().find("Test.Missing"), std::string::npos);
  }
}

TEST(EnumeratorTest, WalksInOrderByName) {
  auto e = std::make_shared<Enumerator>(std::vector<Variant>{Variant("a"), Variant("b")});
  EXPECT_EQ(e->Call("Next").ToText(), "a");
  EXPECT_EQ(e->Call("next").ToText(), "b");
  // Past the end, a call by name gives an empty Variant and no error, and Reset starts again from
  // the first element.
  EXPECT_TRUE(e->Call("Next").IsEmpty());
  e->Reset();
  EXPECT_EQ(e->Next()->ToText(), "a");
}

}  // namespace
}  // namespace corvalo::automation
