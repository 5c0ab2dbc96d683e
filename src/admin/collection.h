// Collection: what the three collections of the administration model share
// (Rooms, Users, ActiveUsers): a list of items read from the database once
// and kept in memory, positions counted from 1, the removed state, and the
// by-name members that find, list and remove items.
//
// Self is the collection's class and Item its item's. Self names itself in
// Self::kClassName (the class name of its member table and of error 1150),
// names the text its items are found by in Self::kNameMember ("Title" makes
// GetItemByTitle and RemoveByTitle, comparing Item::stored_name() exactly:
// case-sensitive, no trimming), deletes an item's row in Self::DeleteRow
// (Item&) and every row in Self::DeleteAllRows(), and may list more by-name
// members in a static Self::AddMembers(MemberTable<Self>&).
//
// The list changes only once the database has: a removal whose delete fails
// leaves the list and its items as they were.
//
// Once removed (Reset, or by whoever made the collection) every member but
// Reset raises error 1150 with the class name.
#ifndef CORVALO_ADMIN_COLLECTION_H_
#define CORVALO_ADMIN_COLLECTION_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/item_list.h"
#include "automation/dispatch.h"
#include "automation/member_table.h"
#include "store/schema/database_routines.h"

namespace corvalo::admin {

template <class Self, class Item>
class Collection : public automation::Dispatch {
 public:
  using Table = automation::MemberTable<Self>;
  using Args = std::span<automation::Variant>;

  // Sets the removed flag, then resets every item of the list.
  void Reset() {
    removed_ = true;
    items_.ResetAll();
  }

  int32_t Count() const { return Live(items_.Count()); }
  // The item at a position; nullptr outside 1 to Count.
  std::shared_ptr<Item> item(int32_t intIndex) const { return Live(items_.At(intIndex)); }
  // The first item, by position, with this number; nullptr when none.
  std::shared_ptr<Item> GetItemById(int32_t intID) const { return Live(items_.At(PositionOf(intID))); }

  // Deletes the row of the item at a position, then resets the item and
  // takes it out; the items after it move up one position. False, and
  // nothing else, for a position outside 1 to Count; true otherwise, also
  // when the row was already gone.
  bool Remove(int32_t intIndex) {
    CheckLive();
    std::shared_ptr<Item> found = items_.At(intIndex);
    if (!found) return false;
    self().DeleteRow(*found);
    items_.Take(intIndex);
    return true;
  }
  // Remove of the first item with this number; false when none.
  bool RemoveById(int32_t intID) {
    CheckLive();
    const int32_t position = PositionOf(intID);
    return position != 0 && Remove(position);
  }
  // Deletes every row, also rows not in the list, then resets every item
  // and empties the list, which stays usable.
  void RemoveAll() {
    CheckLive();
    self().DeleteAllRows();
    items_.ResetAll();
    items_.Clear();
  }

  // Internal: set by whoever makes the collection, before it is loaded.
  void SetConnectString(std::string connect_string) { connect_string_ = std::move(connect_string); }

  std::string_view ClassName() const override { return Self::kClassName; }

  automation::Variant Invoke(std::string_view member, automation::CallKind kind, Args args) override {
    using automation::Variant;
    static const Table table = [] {
      const std::string name_member(Self::kNameMember);
      Table t{std::string(Self::kClassName)};
      auto enumerate = [](Self& c, Args) {
        c.CheckLive();
        return c.items_.Enumerate();
      };
      t.Method(
           "Reset",
           [](Self& c, Args) {
             c.Reset();
             return Variant();
           },
           0, 0)
          .Property("Count", [](Self& c, Args) { return Variant(c.Count()); }, {})
          .Property("NewEnum", enumerate, {})
          .Property("_NewEnum", enumerate, {})
          .Property(
              "item", [](Self& c, Args a) { return AsObject(c.item(a[0].ToInt32())); }, {}, 1)
          .Default("item")
          .Property(
              "GetItemBy" + name_member, [](Self& c, Args a) { return AsObject(c.ItemNamed(a[0].ToText())); }, {}, 1)
          .Property(
              "GetItemById", [](Self& c, Args a) { return AsObject(c.GetItemById(a[0].ToInt32())); }, {}, 1)
          .Method(
              "Remove", [](Self& c, Args a) { return Variant(c.Remove(a[0].ToInt32())); }, 1, 1)
          .Method(
              "RemoveBy" + name_member, [](Self& c, Args a) { return Variant(c.RemoveNamed(a[0].ToText())); }, 1, 1)
          .Method(
              "RemoveById", [](Self& c, Args a) { return Variant(c.RemoveById(a[0].ToInt32())); }, 1, 1)
          .Method(
              "RemoveAll",
              [](Self& c, Args) {
                c.RemoveAll();
                return Variant();
              },
              0, 0);
      Self::AddMembers(t);
      return t;
    }();
    return table.Invoke(self(), member, kind, args);
  }

 protected:
  // No by-name members beyond the shared ones unless Self lists some.
  static void AddMembers(Table&) {}

  void CheckLive() const {
    if (removed_) store::RaiseRemoved(Self::kClassName);
  }

  // What GetItemBy<kNameMember> and RemoveBy<kNameMember> do.
  std::shared_ptr<Item> ItemNamed(const std::string& name) const { return Live(items_.At(PositionNamed(name))); }
  bool RemoveNamed(const std::string& name) {
    CheckLive();
    const int32_t position = PositionNamed(name);
    return position != 0 && Remove(position);
  }
  // Without the removed check.
  bool HasItemNamed(const std::string& name) const { return PositionNamed(name) != 0; }

  // A new item of this collection's database, given `row` (and `extra`) by
  // its SetData, at the end of the list.
  template <class Row, class... Extra>
  std::shared_ptr<Item> Append(const Row& row, const Extra&... extra) {
    auto added = std::make_shared<Item>();
    added->SetConnectString(connect_string_);
    added->SetData(row, extra...);
    items_.Append(added);
    return added;
  }
  // Replaces the list by one item per row.
  template <class Row, class... Extra>
  void Fill(const std::vector<Row>& rows, const Extra&... extra) {
    items_.Clear();
    for (const Row& row : rows) Append(row, extra...);
  }

  const std::string& connect_string() const { return connect_string_; }

 private:
  Self& self() { return static_cast<Self&>(*this); }

  template <class V>
  V Live(const V& value) const {
    CheckLive();
    return value;
  }
  int32_t PositionOf(int32_t id) const {
    return items_.Find([&](const Item& i) { return i.stored_id() == id; });
  }
  int32_t PositionNamed(const std::string& name) const {
    return items_.Find([&](const Item& i) { return i.stored_name() == name; });
  }

  std::string connect_string_;
  ItemList<Item> items_;
  bool removed_ = false;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_COLLECTION_H_
