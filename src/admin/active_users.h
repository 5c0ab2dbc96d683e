// ActiveUsers: the users present in one room, loaded from ROOM_CHATUSER and
// USERS when the collection is made (Room::ActiveUsers), by ascending user
// number, paused users included. The list does not follow the chat
// afterwards: who enters later is missing, who left stays until a removal or
// DateLastVisit finds the presence row gone.
//
// Removing a user deletes the presence row and nothing else: no leaving event
// is stored and the room's DATE_LASTEVENT stays, so the user's own window
// closes at its next synchronisation while the others see the change at
// their next reload.
//
// Once removed (Reset, or the reset of the room that made it last) every
// member but Reset raises error 1150 with the class name "ActiveUsers".
#ifndef CORVALO_ADMIN_ACTIVE_USERS_H_
#define CORVALO_ADMIN_ACTIVE_USERS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "admin/active_user.h"
#include "admin/item_list.h"
#include "automation/dispatch.h"

namespace corvalo::admin {

class ActiveUsers : public automation::Dispatch {
 public:
  // Sets the removed flag, then resets every user of the list.
  void Reset();

  int32_t Count() const;
  // The user at a position; nullptr outside 1 to Count.
  std::shared_ptr<ActiveUser> item(int32_t intIndex) const;
  // The first user, by position, with exactly this name (case-sensitive) or
  // this number; nullptr when none.
  std::shared_ptr<ActiveUser> GetItemByUserName(const std::string& strUserName) const;
  std::shared_ptr<ActiveUser> GetItemById(int32_t intID) const;

  // Deletes the presence row of the user at a position (when it is still
  // there), resets the user and takes it out. False, and nothing else, for a
  // position outside 1 to Count; true otherwise, also when the row was gone.
  bool Remove(int32_t intIndex);
  bool RemoveByUserName(const std::string& strUserName);
  bool RemoveById(int32_t intID);
  // Resets every user of the list, deletes every presence row of the room
  // (also rows not in the list) and empties the list, which stays usable.
  void RemoveAll();

  // Internal: Room::ActiveUsers calls these, then Load. Load replaces the
  // list by the room's present users; error 1700 when the rows cannot be
  // read, 1100/1105 when the connection or query cannot be opened.
  void SetConnectString(std::string connect_string) { connect_string_ = std::move(connect_string); }
  void SetRoomId(int32_t room_id) { room_id_ = room_id; }
  void Load();

  std::string_view ClassName() const override { return "ActiveUsers"; }
  // By name: Reset, Count, NewEnum (also "_NewEnum"), item (the default),
  // GetItemByUserName, GetItemById, Remove, RemoveByUserName, RemoveById,
  // RemoveAll.
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  void CheckLive() const;

  std::string connect_string_;
  int32_t room_id_ = 0;
  ItemList<ActiveUser> users_;
  bool removed_ = false;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ACTIVE_USERS_H_
