// Variant: the value type that crosses the automation boundary.
//
// A Variant is empty, null, a boolean, a 16- or 32-bit integer, a double, a
// text, a date-time or an object reference. Empty (never assigned) and null
// (no data, as a database null) are different values. The conversions follow
// the rules page scripts rely on:
//
//   ToInt16 / ToInt32  empty gives 0; booleans give -1 and 0; doubles round half
//                      to even; a text holding an integer (blanks around it
//                      allowed) converts; other text fails with a type
//                      mismatch; a value out of range fails with an overflow;
//                      null fails with "invalid use of null".
//   ToText             decimal numbers without blanks; "True"/"False"; dates as
//                      "YYYY-MM-DD HH:MM:SS"; empty gives ""; null fails.
//   ToDate             dates as they are; texts that DateTime::Parse reads;
//                      anything else is a type mismatch; null fails.
//
// Every failure is an AutomationError raised before anything else happens, so
// a caller converting its inputs first writes nothing when one is bad.
#ifndef CORVALO_AUTOMATION_VARIANT_H_
#define CORVALO_AUTOMATION_VARIANT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "corvalo/automation/date_time.h"

namespace corvalo::automation {

class Dispatch;

enum class VariantType { kEmpty, kNull, kBool, kInt16, kInt32, kDouble, kText, kDate, kObject };

class Variant {
 public:
  Variant() = default;  // empty
  static Variant Null();

  Variant(bool value) : value_(value) {}
  Variant(int16_t value) : value_(value) {}
  Variant(int32_t value) : value_(value) {}
  // Kept as a 32-bit integer when it fits, else as a double.
  Variant(int64_t value);
  Variant(double value) : value_(value) {}
  Variant(std::string value) : value_(std::move(value)) {}
  Variant(std::string_view value) : value_(std::string(value)) {}
  Variant(const char* value) : value_(std::string(value)) {}
  Variant(DateTime value) : value_(value) {}
  Variant(std::shared_ptr<Dispatch> value) : value_(std::move(value)) {}

  VariantType type() const { return static_cast<VariantType>(value_.index()); }
  bool IsEmpty() const { return type() == VariantType::kEmpty; }
  bool IsNull() const { return type() == VariantType::kNull; }
  bool IsObject() const { return type() == VariantType::kObject; }
  // True for the integer and double kinds.
  bool IsNumeric() const;

  bool ToBool() const;
  int16_t ToInt16() const;
  int32_t ToInt32() const;
  double ToDouble() const;
  std::string ToText() const;
  DateTime ToDate() const;
  // The object, or nullptr for an empty object reference; any other kind is a
  // type mismatch.
  std::shared_ptr<Dispatch> ToObject() const;

  // Direct access when the kind is known; nullptr otherwise.
  const std::string* AsText() const { return std::get_if<std::string>(&value_); }

  // Same kind and same value (objects by identity).
  friend bool operator==(const Variant& a, const Variant& b) { return a.value_ == b.value_; }

 private:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  using Value = std::variant<std::monostate, NullTag, bool, int16_t, int32_t, double, std::string, DateTime,
                             std::shared_ptr<Dispatch>>;
  Value value_;
};

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_VARIANT_H_
