// Rooms: the chat's rooms (table ROOM), loaded once by VintalkDB and kept in
// memory; every change made through the collection is stored at once.
//
// Positions count from 1 in the order of loading (ascending ID_ROOM) and of
// Add. The collection does not follow changes made to the database by other
// means, except that Add and a title write also check the database.
//
// Once removed (Reset, or a new connection string on its VintalkDB) every
// member but Reset raises error 1150 with the class name "Rooms".
#ifndef CORVALO_ADMIN_ROOMS_H_
#define CORVALO_ADMIN_ROOMS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "admin/item_list.h"
#include "admin/room.h"
#include "automation/dispatch.h"

namespace corvalo::admin {

class Rooms : public automation::Dispatch {
 public:
  // Sets the removed flag, then resets every room of the list.
  void Reset();

  // Stores a new room with the cleaned title (blanks around it removed,
  // quotes turned to "-") and the next free number, and appends it. Error
  // 1300 for an empty title; 1305 when a room of the list has exactly this
  // title or one in the database matches it by the engine's LIKE comparison
  // (its case rules; "%" and "_" are plain characters). Database failures
  // of the insert pass through.
  std::shared_ptr<Room> Add(const std::string& strTitle);

  // Deletes the ROOM row of the room at a position (only that row: the
  // room's presence rows and events stay), resets the room and takes it
  // out. False, and nothing else, for a position outside 1 to Count.
  bool Remove(int32_t intIndex);
  // Remove of the first room with exactly this title (case-sensitive, no
  // trimming) or this number; false when none.
  bool RemoveByTitle(const std::string& strTitle);
  bool RemoveById(int32_t intID);
  // Resets every room of the list, deletes every row of ROOM (also rows not
  // in the list) and empties the list, which stays usable.
  void RemoveAll();

  int32_t Count() const;
  std::shared_ptr<Room> item(int32_t intIndex) const;  // nullptr outside 1 to Count
  std::shared_ptr<Room> GetItemByTitle(const std::string& strTitle) const;
  std::shared_ptr<Room> GetItemById(int32_t intID) const;

  // Internal: VintalkDB calls these. Load replaces the list by the rooms of
  // the database; error 1315 when the rows cannot be read.
  void SetConnectString(std::string connect_string) { connect_string_ = std::move(connect_string); }
  void Load();

  std::string_view ClassName() const override { return "Rooms"; }
  // By name: Reset, Add, Remove, RemoveByTitle, RemoveById, RemoveAll, Count,
  // NewEnum (also "_NewEnum"), item (the default), GetItemByTitle,
  // GetItemById.
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  void CheckLive() const;
  bool TitleExists(const std::string& title) const;

  std::string connect_string_;
  ItemList<Room> rooms_;
  bool removed_ = false;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ROOMS_H_
