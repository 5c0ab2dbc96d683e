// Guards the Variant conversions that page values and database fields go through.
#include "automation/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "automation/error.h"

namespace corvalo::automation {
namespace {

// Runs `f` and returns the error number it raised, or nullopt.
std::optional<int32_t> ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AutomationError& e) {
    return e.number();
  }
  return std::nullopt;
}

// One input with its expected result for both integer widths. An error number is read only when
// the matching optional is nullopt, so the zeros beside successful conversions are fillers.
struct IntCase {
  Variant input;
  std::optional<int32_t> int16;  // nullopt when the conversion fails
  std::optional<int32_t> int32;
  int32_t error16;  // error number when int16 fails
  int32_t error32;
};

TEST(VariantTest, IntegerConversions) {
  // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, yet the text "3.5" is a
  // type mismatch. True is -1. 32768 is one too many for 16 bits but fits 32, and text with too
  // many digits is an overflow, not a mismatch. Empty converts to 0, whereas "" doesn't convert at
  // all.
  const IntCase cases[] = {
      {Variant(), 0, 0, 0, 0},
      {Variant("0"), 0, 0, 0, 0},
      {Variant(" 42 "), 42, 42, 0, 0},
      {Variant("-32768"), -32768, -32768, 0, 0},
      {Variant("+7"), 7, 7, 0, 0},
      {Variant("32767"), 32767, 32767, 0, 0},
      {Variant("32768"), std::nullopt, 32768, kOverflow, 0},
      {Variant("2147483648"), std::nullopt, std::nullopt, kOverflow, kOverflow},
      {Variant("99999999999999999999"), std::nullopt, std::nullopt, kOverflow, kOverflow},
      {Variant(""), std::nullopt, std::nullopt, kTypeMismatch, kTypeMismatch},
      {Variant("12abc"), std::nullopt, std::nullopt, kTypeMismatch, kTypeMismatch},
      {Variant("3.5"), std::nullopt, std::nullopt, kTypeMismatch, kTypeMismatch},
      {Variant("abc"), std::nullopt, std::nullopt, kTypeMismatch, kTypeMismatch},
      {Variant(true), -1, -1, 0, 0},
      {Variant(2.5), 2, 2, 0, 0},
      {Variant(3.5), 4, 4, 0, 0},
      {Variant(-40000.0), std::nullopt, -40000, kOverflow, 0},
      {Variant(int32_t{70000}), std::nullopt, 70000, kOverflow, 0},
      {Variant::Null(), std::nullopt, std::nullopt, kInvalidUseOfNull, kInvalidUseOfNull},
      {Variant(*DateTime::FromCivil(2026, 1, 1)), std::nullopt, std::nullopt, kTypeMismatch, kTypeMismatch},
  };
  for (const IntCase& c : cases) {
    // Null needs its own label because ToText raises an error on it, which would end the test
    // before the checks; Empty would otherwise show as a blank trace.
    SCOPED_TRACE(c.input.IsNull() ? "null" : c.input.IsEmpty() ? "empty" : c.input.ToText());
    if (c.int16) {
      EXPECT_EQ(c.input.ToInt16(), *c.int16);
    } else {
      EXPECT_EQ(ErrorOf([&] { c.input.ToInt16(); }), c.error16);
    }
    if (c.int32) {
      EXPECT_EQ(c.input.ToInt32(), *c.int32);
    } else {
      EXPECT_EQ(ErrorOf([&] { c.input.ToInt32(); }), c.error32);
    }
  }
}

TEST(VariantTest, TextConversions) {
  EXPECT_EQ(Variant().ToText(), "");
  EXPECT_EQ(Variant(int16_t{-5}).ToText(), "-5");
  EXPECT_EQ(Variant(int32_t{123456}).ToText(), "123456");
  EXPECT_EQ(Variant(0.25).ToText(), "0.25");
  EXPECT_EQ(Variant(true).ToText(), "True");
  EXPECT_EQ(Variant(*DateTime::FromCivil(2026, 12, 22, 1, 2, 3)).ToText(), "2026-12-22 01:02:03");
  // Empty reads as "", but Null has no text form and raises an error, so callers must test IsNull
  // first.
  EXPECT_EQ(ErrorOf([] { Variant::Null().ToText(); }), kInvalidUseOfNull);
}

TEST(VariantTest, NullAndEmptyAreDifferent) {
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_FALSE(Variant().IsNull());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_FALSE(Variant() == Variant::Null());
  // An empty text is a value of its own, even though an Empty Variant also reads as "".
  EXPECT_FALSE(Variant("") == Variant());
}

TEST(VariantTest, BigIntegersStayExact) {
  // 2147483647 is the largest 32-bit value and stays kInt32; one more becomes a double, which
  // holds integers of this size exactly.
  EXPECT_EQ(Variant(int64_t{2147483647}).type(), VariantType::kInt32);
  Variant big(int64_t{2147483648});
  EXPECT_EQ(big.type(), VariantType::kDouble);
  // The text must show plain digits, without exponent or decimal point, although the value is now
  // a double.
  EXPECT_EQ(big.ToText(), "2147483648");
  EXPECT_EQ(ErrorOf([&] { big.ToInt32(); }), kOverflow);
}

TEST(VariantTest, DateConversions) {
  EXPECT_EQ(Variant("2026-02-28 23:59:59").ToDate(), *DateTime::FromCivil(2026, 2, 28, 23, 59, 59));
  // A date without a time means midnight.
  EXPECT_EQ(Variant("2026-02-28").ToDate(), *DateTime::FromCivil(2026, 2, 28));
  // Days and months must exist and have two digits in year-month-day order; February 30 is refused
  // and not carried over into March.
  for (const char* bad : {"", "yesterday", "2026-02-30", "2026-13-01", "2026-1-1", "1/2/2026"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOf([&] { Variant(bad).ToDate(); }), kTypeMismatch);
  }
  EXPECT_EQ(ErrorOf([] { Variant::Null().ToDate(); }), kInvalidUseOfNull);
}

TEST(VariantTest, BoolConversions) {
  // The words match in any case and numeric text counts as true unless it is zero; other text
  // raises a type mismatch instead of reading as false.
  EXPECT_TRUE(Variant("True").ToBool());
  EXPECT_TRUE(Variant("true").ToBool());
  EXPECT_FALSE(Variant("FALSE").ToBool());
  EXPECT_TRUE(Variant("-1").ToBool());
  EXPECT_FALSE(Variant("0").ToBool());
  EXPECT_FALSE(Variant().ToBool());
  EXPECT_EQ(ErrorOf([] { Variant("maybe").ToBool(); }), kTypeMismatch);
}

}  // namespace
}  // namespace corvalo::automation
