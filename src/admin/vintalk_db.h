// VintalkDB: the administration object over the chat database, created by
// name as "Corvalo.VintalkDB".
//
// A page sets ConnectString, then works with Rooms and Users. Each collection
// is loaded on its first read and kept, the same object on every later read
// (even after it was reset), until ConnectString is set again (even to the
// same text): that, and the end of the object, reset both collections, so
// objects of an outdated database raise error 1150. One object serves one
// page on one thread; nothing is locked.
#ifndef CORVALO_ADMIN_VINTALK_DB_H_
#define CORVALO_ADMIN_VINTALK_DB_H_

#include <memory>
#include <string>

#include "admin/rooms.h"
#include "admin/users.h"
#include "automation/dispatch.h"

namespace corvalo::admin {

class VintalkDB : public automation::Dispatch {
 public:
  ~VintalkDB() override;

  const std::string& ConnectString() const { return connect_string_; }
  void SetConnectString(const std::string& value);

  // Error 1200 while ConnectString is empty; the load errors of the
  // collection (1100, 1105, 1315 / 1515) on the first read.
  std::shared_ptr<admin::Rooms> Rooms();
  std::shared_ptr<admin::Users> Users();

  std::string_view ClassName() const override { return "VintalkDB"; }
  // By name: ConnectString (read and write), Rooms, Users.
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  void ResetCollections();

  std::string connect_string_;
  std::shared_ptr<admin::Rooms> rooms_;  // null until created
  std::shared_ptr<admin::Users> users_;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_VINTALK_DB_H_
