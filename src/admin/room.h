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

#include <cstdint>
#include <memory>
#include <string>

#include "admin/active_users.h"
#include "automation/dispatch.h"

namespace corvalo::admin {

class Room : public automation::Dispatch {
 public:
  // Sets the removed flag and resets the ActiveUsers collection made last.
  void Reset();
  bool removed() const { return removed_; }

  std::string Title() const;
  int32_t Id() const;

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

  // Internal: filled by Rooms.
  void SetConnectString(std::string connect_string) { connect_string_ = std::move(connect_string); }
  void SetData(int32_t id, std::string title) {
    id_ = id;
    title_ = std::move(title);
  }
  // The title without the removed check, for the collection's own searches.
  const std::string& stored_title() const { return title_; }
  int32_t stored_id() const { return id_; }

  std::string_view ClassName() const override { return "Room"; }
  // By name: Reset, Title (read and write, the written argument receiving
  // the cleaned title), Id, ActiveUsers.
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  void CheckLive() const;

  int32_t id_ = 0;
  std::string title_;
  std::string connect_string_;
  std::shared_ptr<admin::ActiveUsers> active_users_;
  bool removed_ = false;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ROOM_H_
