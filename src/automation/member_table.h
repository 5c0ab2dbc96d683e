// MemberTable: the by-name members of one class.
//
// A class lists its properties and methods once, at first use; Invoke finds
// a member without regard to case and checks how it is called. A property
// without a getter is write-only, one without a setter read-only. Reading a
// method calls it, and calling a property reads it, as page scripts expect.
//
// The typed builders convert arguments with the Variant conversions, so a bad
// argument fails with a type mismatch or an overflow before the member runs.
#ifndef CORVALO_AUTOMATION_MEMBER_TABLE_H_
#define CORVALO_AUTOMATION_MEMBER_TABLE_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "automation/ascii.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/variant.h"

namespace corvalo::automation {

// Converts a Variant argument to the C++ type a member takes.
template <class V>
V FromVariant(const Variant& v) {
  if constexpr (std::is_same_v<V, Variant>)
    return v;
  else if constexpr (std::is_same_v<V, bool>)
    return v.ToBool();
  else if constexpr (std::is_same_v<V, int16_t>)
    return v.ToInt16();
  else if constexpr (std::is_same_v<V, int32_t>)
    return v.ToInt32();
  else if constexpr (std::is_same_v<V, double>)
    return v.ToDouble();
  else if constexpr (std::is_same_v<V, std::string>)
    return v.ToText();
  else if constexpr (std::is_same_v<V, DateTime>)
    return v.ToDate();
  else
    static_assert(sizeof(V) == 0, "no conversion from Variant");
}

template <class T>
class MemberTable {
 public:
  // Receives the arguments; for a property write the value is the last one.
  using Handler = std::function<Variant(T&, std::span<Variant>)>;

  explicit MemberTable(std::string class_name) : class_name_(std::move(class_name)) {}

  // A property taking `index_args` arguments when read (the value is one more
  // when written). Either handler may be empty.
  MemberTable& Property(std::string name, Handler get, Handler put, int index_args = 0) {
    Add(Member{std::move(name), std::move(get), std::move(put), {}, index_args, index_args});
    return *this;
  }

  MemberTable& Method(std::string name, Handler call, int min_args, int max_args) {
    Add(Member{std::move(name), {}, {}, std::move(call), min_args, max_args});
    return *this;
  }

  // The member an empty name stands for.
  MemberTable& Default(std::string_view name) {
    default_ = FoldCase(name);
    return *this;
  }

  // Typed builders: a getter `V (T::*)() const` and a setter `void (T::*)(V)`.
  template <class G>
  MemberTable& ReadOnly(std::string name, G getter) {
    return Property(std::move(name), Get(getter), {});
  }
  template <class S>
  MemberTable& WriteOnly(std::string name, S setter) {
    return Property(std::move(name), {}, Set(setter));
  }
  template <class G, class S>
  MemberTable& ReadWrite(std::string name, G getter, S setter) {
    return Property(std::move(name), Get(getter), Set(setter));
  }

  Variant Invoke(T& self, std::string_view name, CallKind kind, std::span<Variant> args) const {
    const Member& m = Find(name);
    const int count = static_cast<int>(args.size());
    if (m.call) {
      if (kind == CallKind::kPut) RaiseRuntime(kPropertyReadOnly, class_name_, m.name);
      if (count < m.min_args || count > m.max_args) Wrong(m);
      return m.call(self, args);
    }
    if (kind == CallKind::kPut) {
      if (!m.put) RaiseRuntime(kPropertyReadOnly, class_name_, m.name);
      if (count != m.max_args + 1) Wrong(m);
      m.put(self, args);
      return {};
    }
    if (!m.get) RaiseRuntime(kPropertyWriteOnly, class_name_, m.name);
    if (count != m.max_args) Wrong(m);
    return m.get(self, args);
  }

 private:
  struct Member {
    std::string name;
    Handler get;
    Handler put;
    Handler call;
    int min_args;
    int max_args;
  };

  template <class V>
  static Handler Get(V (T::*getter)() const) {
    return [getter](T& self, std::span<Variant>) { return Variant((self.*getter)()); };
  }
  template <class A>
  static Handler Set(void (T::*setter)(A)) {
    using V = std::remove_cvref_t<A>;
    return [setter](T& self, std::span<Variant> args) {
      (self.*setter)(FromVariant<V>(args.back()));
      return Variant();
    };
  }

  void Add(Member member) {
    std::string key = FoldCase(member.name);
    members_.emplace(std::move(key), std::move(member));
  }

  const Member& Find(std::string_view name) const {
    auto it = members_.find(name.empty() ? default_ : FoldCase(name));
    if (it == members_.end()) RaiseRuntime(kUnknownMember, class_name_, name);
    return it->second;
  }

  [[noreturn]] void Wrong(const Member& m) const { RaiseRuntime(kWrongArgumentCount, class_name_, m.name); }

  std::string class_name_;
  std::string default_;
  std::unordered_map<std::string, Member> members_;
};

}  // namespace corvalo::automation

#endif  // CORVALO_AUTOMATION_MEMBER_TABLE_H_
