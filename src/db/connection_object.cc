/*
 * Lets callers drive a Connection by member name. Invoke looks the name up in a table whose
 * handlers forward to the wrapped connection, and From goes the other way, taking the Connection
 * out of a Variant for native code.
 */
#include "db/connection_object.h"

#include "automation/error.h"
#include "automation/member_table.h"

namespace corvalo::db {

using automation::Variant;

Connection& ConnectionObject::From(const Variant& argument) {
  // The cast gives null for an object of another class. The returned reference does not keep the
  // object alive; the caller's Variant has to.
  auto object = std::dynamic_pointer_cast<ConnectionObject>(argument.ToObject());
  if (!object) automation::RaiseRuntime(automation::kTypeMismatch, "Corvalo", "a connection is required");
  return object->connection();
}

Variant ConnectionObject::Invoke(std::string_view member, automation::CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<ConnectionObject>;
  // Built on the first call and shared by all instances, so handlers capture nothing and receive
  // their object as `c`.
  static const Table table = [] {
    Table t("Connection");
    t.Method(
         "Open",
         [](ConnectionObject& c, std::span<Variant> a) {
           c.connection_.Open(a[0].ToText());
           return Variant();
         },
         1, 1)
        .Method(
            "Execute",
            [](ConnectionObject& c, std::span<Variant> a) {
              // No values are passed, so SQL with a "?" placeholder fails the parameter count
              // check in Start.
              return Variant(static_cast<int64_t>(c.connection_.Execute(a[0].ToText())));
            },
            1, 1)
        .Method(
            "Close",
            [](ConnectionObject& c, std::span<Variant>) {
              c.connection_.Close();
              return Variant();
            },
            0, 0)
        .Property(
            "State",
            [](ConnectionObject& c, std::span<Variant>) { return Variant(int32_t{c.connection_.IsOpen() ? 1 : 0}); },
            {});
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::db
