// ActiveUser: a user present in one room, as ActiveUsers loaded it.
//
// The texts are those of the user's USERS row at load time; the property
// writes change that row at once with the rules of registered_user.h
// (errors 1800 to 1825 from "Corvalo ActiveUser"); the presence row is never
// touched. DateLastVisit is read from the presence row at each call.
//
// Once removed (Reset, or by its collection) every member but Reset raises
// error 1150 with the class name "ActiveUser"; it never comes back.
#ifndef CORVALO_ADMIN_ACTIVE_USER_H_
#define CORVALO_ADMIN_ACTIVE_USER_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "admin/registered_user.h"
#include "automation/date_time.h"

namespace corvalo::admin {

class ActiveUser : public RegisteredUser<ActiveUser> {
 public:
  static constexpr std::string_view kClassName = "ActiveUser";
  static constexpr store::UserErrors kErrors{1800, "Corvalo ActiveUser"};

  // The presence row's DATE_LASTVISIT, stored in UTC, in the local time of
  // this process (the zero date, 1899-12-30, for null). Error 1800 when the
  // user has left the room since the load.
  automation::DateTime DateLastVisit() const;
  // The same, or nullopt when the user has left the room since the load
  // (where DateLastVisit raises 1800); other errors pass through.
  std::optional<automation::DateTime> LastVisitIfPresent() const;

  // Internal: filled by ActiveUsers when it loads.
  void SetData(const store::UserEntry& row, int32_t room_id) {
    RegisteredUser::SetData(row);
    room_id_ = room_id;
  }

 private:
  friend class ModelItem<ActiveUser>;
  // The members of registered_user.h, and DateLastVisit.
  static void AddMembers(Table& t);

  int32_t room_id_ = 0;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ACTIVE_USER_H_
