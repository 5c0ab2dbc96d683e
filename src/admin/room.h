// Room: one row of ROOM as the Rooms collection loaded or added it.
//
// Title and Id are kept in memory; a title write is stored at once. Every
// read of ActiveUsers loads a new collection of the room's present users; the
// room remembers the last one and resets it with itself.
//
// Once removed (Reset, or by its collection) every member but Reset raises
// error 1150 with the class name "Room"; it never comes back.
#ifndef CORVALO_ADMIN_ROOM_H_
#define CORVALO_ADMIN_ROOM_H_

#include <memory>
#include <string>
#include <string_view>

#include "admin/active_users.h"
#include "admin/model_item.h"
#include "store/chat/room_list.h"

namespace corvalo::admin {

class Room : public ModelItem<Room> {
 public:
  static constexpr std::string_view kClassName = "Room";

  // Sets the removed flag and resets the ActiveUsers collection made last.
  void Reset();

  std::string Title() const { return Live(title_); }

  // Cleans the title (blanks around it, quotes to "-") and writes it back
  // into the argument. Refused with 1400 when the room's row is gone and no
  // other room matches the title, 1405 when another room's title matches
  // by the engine's LIKE comparison (its case rules; "%" and "_" are plain
  // characters); 1410 when the change cannot be stored. An empty title, or
  // the room's own, changes nothing.
  void SetTitle(std::string& strTitle);

  // A new collection of the users present in this room (ActiveUsers::Load
  // errors pass through).
  std::shared_ptr<admin::ActiveUsers> ActiveUsers();

  // Internal: filled by Rooms; the title without the removed check, for the
  // collection's own searches.
  void SetData(const store::RoomRow& row) {
    set_id(row.id);
    title_ = row.title;
  }
  const std::string& stored_name() const { return title_; }

 private:
  friend class ModelItem<Room>;
  // Title (read and write, the written argument receiving the cleaned
  // title), ActiveUsers.
  static void AddMembers(Table& t);

  std::string title_;
  std::shared_ptr<admin::ActiveUsers> active_users_;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ROOM_H_
