#include "automation/variant.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "automation/ascii.h"
#include "automation/dispatch.h"
#include "automation/error.h"

namespace corvalo::automation {
namespace {

constexpr std::string_view kSource = "Corvalo";

// Never returns, so the switch cases below that call it need neither a break nor a return.
[[noreturn]] void Fail(RuntimeError error) { RaiseRuntime(error, kSource); }

// A text holding an integer: blanks around it, an optional sign, digits.
// Type mismatch for anything else, overflow beyond 64 bits.
int64_t IntegerFromText(std::string_view text) {
  text = TrimBlanks(text);
  if (text.empty()) Fail(kTypeMismatch);
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) Fail(kOverflow);
  // from_chars stops at the first character it cannot use, so the end check is what turns down
  // "12abc" and "3.5".
  if (ec != std::errc() || end != text.data() + text.size()) Fail(kTypeMismatch);
  return value;
}

// Copies the text because strtod needs a terminated string. "1.5x" is a type mismatch, while
// "1e999" becomes infinite and so an overflow.
double DoubleFromText(std::string_view text) {
  std::string trimmed(TrimBlanks(text));
  if (trimmed.empty()) Fail(kTypeMismatch);
  char* end = nullptr;
  double value = std::strtod(trimmed.c_str(), &end);
  if (end != trimmed.c_str() + trimmed.size() || std::isnan(value)) Fail(kTypeMismatch);
  if (std::isinf(value)) Fail(kOverflow);
  return value;
}

// Fails where a plain cast would wrap: 40000 as int16_t is an overflow, not -25536.
template <class T>
T Narrow(int64_t value) {
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    Fail(kOverflow);
  }
  return static_cast<T>(value);
}

// Rounds half to even, as the integer conversions of page scripts do.
int64_t RoundDouble(double value) {
  // The bounds lie just inside the 64-bit range, since casting a double beyond it is undefined.
  // nearbyint follows the current rounding mode, by default 2.5 to 2 and 3.5 to 4.
  if (std::isnan(value) || value >= 9.2e18 || value <= -9.2e18) Fail(kOverflow);
  return static_cast<int64_t>(std::nearbyint(value));
}

}  // namespace

// Null differs from empty: empty converts to false, 0 or "", where Null fails with
// kInvalidUseOfNull.
Variant Variant::Null() {
  Variant v;
  v.value_ = NullTag{};
  return v;
}

Variant::Variant(int64_t value) {
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    value_ = static_cast<int32_t>(value);
  } else {
    // 3000000000 is held as a double; beyond 2^53 the low digits may be lost.
    value_ = static_cast<double>(value);
  }
}

bool Variant::IsNumeric() const {
  VariantType t = type();
  return t == VariantType::kInt16 || t == VariantType::kInt32 || t == VariantType::kDouble;
}

bool Variant::ToBool() const {
  switch (type()) {
    case VariantType::kEmpty:
      return false;
    case VariantType::kNull:
      Fail(kInvalidUseOfNull);
    case VariantType::kBool:
      return std::get<bool>(value_);
    case VariantType::kInt16:
      return std::get<int16_t>(value_) != 0;
    case VariantType::kInt32:
      return std::get<int32_t>(value_) != 0;
    case VariantType::kDouble:
      return std::get<double>(value_) != 0.0;
    case VariantType::kText: {
      std::string_view text = TrimBlanks(std::get<std::string>(value_));
      auto equals = [&](std::string_view word) { return EqualsIgnoringCase(text, word); };
      if (equals("true")) return true;
      if (equals("false")) return false;
      // Other text counts as a number: "0.0" is false, "2" is true, and "yes" or blank text is a
      // type mismatch.
      return DoubleFromText(text) != 0.0;
    }
    case VariantType::kDate:
    case VariantType::kObject:
      Fail(kTypeMismatch);
  }
  Fail(kTypeMismatch);
}

int32_t Variant::ToInt32() const {
  switch (type()) {
    case VariantType::kEmpty:
      return 0;
    case VariantType::kNull:
      Fail(kInvalidUseOfNull);
    case VariantType::kBool:
      return std::get<bool>(value_) ? -1 : 0;
    case VariantType::kInt16:
      return std::get<int16_t>(value_);
    case VariantType::kInt32:
      return std::get<int32_t>(value_);
    case VariantType::kDouble:
      // A double is rounded but text is not: 2.5 gives 2, while "2.5" is a type mismatch.
      return Narrow<int32_t>(RoundDouble(std::get<double>(value_)));
    case VariantType::kText:
      return Narrow<int32_t>(IntegerFromText(std::get<std::string>(value_)));
    case VariantType::kDate:
    case VariantType::kObject:
      Fail(kTypeMismatch);
  }
  Fail(kTypeMismatch);
}

int16_t Variant::ToInt16() const {
  switch (type()) {
    case VariantType::kDouble:
      return Narrow<int16_t>(RoundDouble(std::get<double>(value_)));
    case VariantType::kText:
      return Narrow<int16_t>(IntegerFromText(std::get<std::string>(value_)));
    default:
      // An int32 of 70000 passes ToInt32 and then overflows in Narrow.
      return Narrow<int16_t>(ToInt32());
  }
}

double Variant::ToDouble() const {
  switch (type()) {
    case VariantType::kDouble:
      return std::get<double>(value_);
    case VariantType::kText:
      return DoubleFromText(std::get<std::string>(value_));
    default:
      return static_cast<double>(ToInt32());
  }
}

std::string Variant::ToText() const {
  switch (type()) {
    case VariantType::kEmpty:
      return {};
    case VariantType::kNull:
      Fail(kInvalidUseOfNull);
    case VariantType::kBool:
      return std::get<bool>(value_) ? "True" : "False";
    case VariantType::kInt16:
      return std::to_string(std::get<int16_t>(value_));
    case VariantType::kInt32:
      return std::to_string(std::get<int32_t>(value_));
    case VariantType::kDouble: {
      char buffer[32];
      // Fifteen significant digits print 0.1 as "0.1" and 3.0 as "3". The longest result, with
      // sign, point and exponent, is 22 characters and fits the buffer.
      std::snprintf(buffer, sizeof buffer, "%.15g", std::get<double>(value_));
      return buffer;
    }
    case VariantType::kText:
      return std::get<std::string>(value_);
    case VariantType::kDate:
      return std::get<DateTime>(value_).ToText();
    case VariantType::kObject:
      Fail(kTypeMismatch);
  }
  Fail(kTypeMismatch);
}

DateTime Variant::ToDate() const {
  switch (type()) {
    case VariantType::kNull:
      Fail(kInvalidUseOfNull);
    case VariantType::kDate:
      return std::get<DateTime>(value_);
    case VariantType::kText: {
      if (auto date = DateTime::Parse(TrimBlanks(std::get<std::string>(value_)))) return *date;
      Fail(kTypeMismatch);
    }
    // Empty and numbers are refused too; no number is read as a date.
    default:
      Fail(kTypeMismatch);
  }
}

std::shared_ptr<Dispatch> Variant::ToObject() const {
  // Null is a plain type mismatch here. The returned pointer shares ownership, so the object
  // outlives this variant if need be.
  if (type() != VariantType::kObject) Fail(kTypeMismatch);
  return std::get<std::shared_ptr<Dispatch>>(value_);
}

}  // namespace corvalo::automation
