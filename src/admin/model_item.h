// ModelItem: what every item of the administration model has (Room, User,
// ActiveUser): its number, the connection string of the collection that
// made it, the removed state and the by-name members Reset and Id.
//
// Self is the item's class. It names itself in Self::kClassName (the class
// name of its member table and of error 1150) and lists its other by-name
// members in a static Self::AddMembers(MemberTable<Self>&).
//
// Once removed (Reset, or by its collection) every member but Reset raises
// error 1150 with the class name; the item never comes back.
#ifndef CORVALO_ADMIN_MODEL_ITEM_H_
#define CORVALO_ADMIN_MODEL_ITEM_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "automation/dispatch.h"
#include "automation/member_table.h"
#include "store/schema/database_routines.h"

namespace corvalo::admin {

template <class Self>
class ModelItem : public automation::Dispatch {
 public:
  using Table = automation::MemberTable<Self>;
  using Args = std::span<automation::Variant>;

  void Reset() { removed_ = true; }
  bool removed() const { return removed_; }

  int32_t Id() const { return Live(id_); }

  // Internal: the number without the removed check, for the collection's
  // own searches; the connection string, set by the collection.
  int32_t stored_id() const { return id_; }
  void SetConnectString(std::string connect_string) { connect_string_ = std::move(connect_string); }

  std::string_view ClassName() const override { return Self::kClassName; }

  automation::Variant Invoke(std::string_view member, automation::CallKind kind, Args args) override {
    static const Table table = [] {
      Table t{std::string(Self::kClassName)};
      t.Method(
           "Reset",
           [](Self& self, Args) {
             self.Reset();
             return automation::Variant();
           },
           0, 0)
          .Property("Id", [](Self& self, Args) { return automation::Variant(self.Id()); }, {});
      Self::AddMembers(t);
      return t;
    }();
    return table.Invoke(static_cast<Self&>(*this), member, kind, args);
  }

 protected:
  void CheckLive() const {
    if (removed_) store::RaiseRemoved(Self::kClassName);
  }
  // `value` once the item is known to be live: what every read returns.
  template <class V>
  V Live(const V& value) const {
    CheckLive();
    return value;
  }

  void set_id(int32_t id) { id_ = id; }
  const std::string& connect_string() const { return connect_string_; }

  // A text property: reading gives the getter's text; a write hands the
  // value to the setter, which cleans it, and the written argument receives
  // the cleaned text, as a by-reference argument does.
  static void AddTextProperty(Table& t, std::string name, std::string (Self::*getter)() const,
                              void (Self::*setter)(std::string&)) {
    t.Property(
        std::move(name), [getter](Self& self, Args) { return automation::Variant((self.*getter)()); },
        [setter](Self& self, Args args) {
          std::string value = args.back().ToText();
          (self.*setter)(value);
          args.back() = automation::Variant(value);
          return automation::Variant();
        });
  }

 private:
  int32_t id_ = 0;
  std::string connect_string_;
  bool removed_ = false;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_MODEL_ITEM_H_
