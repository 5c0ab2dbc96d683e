/*
 * Implements the icon collection and the access to it by member name. Icons are kept in a vector
 * in the order of Add, with a map from folded name to vector index beside it, so Add must update
 * both. The Invoke methods pass a member name to a table that is built on the first call and
 * reused afterwards.
 */
#include "core/icons.h"

#include "automation/enumerator.h"
#include "automation/error.h"
#include "automation/member_table.h"

namespace corvalo::core {

using automation::CallKind;
using automation::FoldCase;
using automation::MemberTable;
using automation::Variant;

namespace {

// Made when the library loads and kept until it unloads; nothing reads it.
const auto kLibraryEmpty = std::make_shared<clsEmpty>();

}  // namespace

Variant Icon::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  static const MemberTable<Icon> table = [] {
    MemberTable<Icon> t("Icon");
    t.ReadOnly("Name", &Icon::Name).ReadOnly("Image", &Icon::Image);
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

void Icons::Add(const std::string& strName, const std::string& strImage) {
  std::string key = FoldCase(strName);
  // Checked before either container is touched, so a refused duplicate changes nothing. After
  // "Smile", adding "SMILE" folds to the same key and fails.
  if (by_name_.count(key) != 0) automation::RaiseRuntime(automation::kDuplicateKey, "Icons", strName);
  // The size before the append is the new icon's index: 0 for the first icon, 1 for the second.
  by_name_.emplace(std::move(key), icons_.size());
  icons_.push_back(std::make_shared<Icon>(strName, strImage));
}

std::shared_ptr<Icon> Icons::ByName(std::string_view name) const {
  auto it = by_name_.find(FoldCase(name));
  return it == by_name_.end() ? nullptr : icons_[it->second];
}

std::shared_ptr<Icon> Icons::item(const Variant& vntIndexKey) const {
  // Text is always taken as a name, so the text "2" looks for an icon called 2, not for the second
  // icon.
  if (const std::string* name = vntIndexKey.AsText()) return ByName(*name);
  if (!vntIndexKey.IsNumeric()) return nullptr;
  try {
    int32_t position = vntIndexKey.ToInt32();
    // With three icons, positions 1 to 3 map to indexes 0 to 2, while 0 and 4 give nullptr.
    if (position < 1 || position > Count()) return nullptr;
    return icons_[static_cast<size_t>(position - 1)];
  } catch (const automation::AutomationError&) {
    return nullptr;  // a position beyond 32 bits is no position
  }
}

Variant Icons::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  static const MemberTable<Icons> table = [] {
    MemberTable<Icons> t("Icons");
    auto enumerate = [](Icons& icons, std::span<Variant>) {
      // The enumerator gets its own list of pointers, so icons added later do not show up in a
      // loop already begun.
      std::vector<Variant> items;
      items.reserve(icons.icons_.size());
      for (const auto& icon : icons.icons_) items.emplace_back(std::shared_ptr<automation::Dispatch>(icon));
      return Variant(std::make_shared<automation::Enumerator>(std::move(items)));
    };
    t.Method(
         "Add",
         [](Icons& icons, std::span<Variant> a) {
           // Reads both arguments without checking the span, relying on the counts registered with
           // the member.
           icons.Add(a[0].ToText(), a[1].ToText());
           return Variant();
         },
         2, 2)
        .Property(
            "item",
            [](Icons& icons, std::span<Variant> a) {
              // An icon that is not found becomes a Variant made from a null object pointer, not
              // an error.
              return Variant(std::shared_ptr<automation::Dispatch>(icons.item(a[0])));
            },
            {}, 1)
        .Default("item")
        .ReadOnly("Count", &Icons::Count)
        .Property("NewEnum", enumerate, {})
        .Property("_NewEnum", enumerate, {});
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

// There is no return statement, so this relies on RaiseRuntime throwing for whatever name is
// asked.
Variant clsEmpty::Invoke(std::string_view member, CallKind, std::span<Variant>) {
  automation::RaiseRuntime(automation::kUnknownMember, "clsEmpty", member);
}

}  // namespace corvalo::core
