/*
 * Walks its own item list with a position that stays between 0 and the item count, and offers the
 * walk to scripts by name.
 */
#include "automation/enumerator.h"

#include "automation/member_table.h"

namespace corvalo::automation {

std::optional<Variant> Enumerator::Next() {
  if (position_ >= items_.size()) return std::nullopt;
  return items_[position_++];
}

void Enumerator::Skip(size_t count) { position_ = std::min(items_.size(), position_ + count); }

Variant Enumerator::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  static const MemberTable<Enumerator> table = [] {
    MemberTable<Enumerator> t("Enumerator");
    // Scripts receive an empty Variant at the end, where C++ callers get nullopt.
    t.Method(
        "Next", [](Enumerator& e, std::span<Variant>) { return e.Next().value_or(Variant()); }, 0, 0);
    t.Method(
        "Reset",
        [](Enumerator& e, std::span<Variant>) {
          e.Reset();
          return Variant();
        },
        0, 0);
    t.Method(
        "Skip",
        [](Enumerator& e, std::span<Variant> a) {
          // A negative count becomes 0 first; cast directly to size_t it would turn into a huge
          // forward jump.
          e.Skip(static_cast<size_t>(std::max(0, a[0].ToInt32())));
          return Variant();
        },
        1, 1);
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::automation
