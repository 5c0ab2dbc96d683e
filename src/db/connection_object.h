// ConnectionObject: a Connection reachable by member name, so that a page can
// open one and hand it to the chat object's lookups ("Corvalo.Connection").
//
// By name: Open(connect string), Execute(sql) (statements without rows;
// returns the number of rows changed), Close, and State (1 open, 0 closed).
#ifndef CORVALO_DB_CONNECTION_OBJECT_H_
#define CORVALO_DB_CONNECTION_OBJECT_H_

#include <memory>

#include "automation/dispatch.h"
#include "db/connection.h"

namespace corvalo::db {

class ConnectionObject : public automation::Dispatch {
 public:
  Connection& connection() { return connection_; }

  // The connection an argument holds; a type mismatch for anything else.
  static Connection& From(const automation::Variant& argument);

  std::string_view ClassName() const override { return "Connection"; }
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  Connection connection_;
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_CONNECTION_OBJECT_H_
