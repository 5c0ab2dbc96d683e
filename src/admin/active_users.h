// ActiveUsers: the users present in one room, loaded from ROOM_CHATUSER and
// USERS when the collection is made (Room::ActiveUsers), by ascending user
// number, paused users included. Its members are those of collection.h, its
// items found by UserName; it adds none of its own.
//
// The list does not follow the chat afterwards: who enters later is
// missing, who left stays until a removal or DateLastVisit finds the
// presence row gone. Removing a user deletes the presence row and nothing
// else: no leaving event is stored and the room's DATE_LASTEVENT stays, so
// the user's own window closes at its next synchronisation while the others
// see the change at their next reload.
//
// Once removed (Reset, or the reset of the room that made it last) every
// member but Reset raises error 1150 with the class name "ActiveUsers".
#ifndef CORVALO_ADMIN_ACTIVE_USERS_H_
#define CORVALO_ADMIN_ACTIVE_USERS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "admin/active_user.h"
#include "admin/collection.h"

namespace corvalo::admin {

class ActiveUsers : public Collection<ActiveUsers, ActiveUser> {
 public:
  static constexpr std::string_view kClassName = "ActiveUsers";
  static constexpr std::string_view kNameMember = "UserName";

  // The first user, by position, with exactly this name (case-sensitive):
  // the user, or nullptr; its Remove, or false.
  std::shared_ptr<ActiveUser> GetItemByUserName(const std::string& strUserName) const { return ItemNamed(strUserName); }
  bool RemoveByUserName(const std::string& strUserName) { return RemoveNamed(strUserName); }

  // Internal: Room::ActiveUsers calls SetConnectString, SetRoomId, then
  // Load, which replaces the list by the room's present users; error 1700
  // when the rows cannot be read.
  void SetRoomId(int32_t room_id) { room_id_ = room_id; }
  void Load();

 private:
  friend class Collection<ActiveUsers, ActiveUser>;
  void DeleteRow(ActiveUser& user);
  void DeleteAllRows();

  int32_t room_id_ = 0;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ACTIVE_USERS_H_
