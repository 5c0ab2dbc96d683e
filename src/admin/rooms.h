// Rooms: the chat's rooms (table ROOM), loaded once by VintalkDB and kept in
// memory; every change made through the collection is stored at once. The
// members it shares with the other collections are those of collection.h,
// its items found by Title.
//
// Positions count from 1 in the order of loading (ascending ID_ROOM) and of
// Add. The collection does not follow changes made to the database by other
// means, except that Add and a title write also check the database. Removing
// a room deletes its ROOM row only: its presence rows and events stay.
//
// Once removed (Reset, or a new connection string on its VintalkDB) every
// member but Reset raises error 1150 with the class name "Rooms".
#ifndef CORVALO_ADMIN_ROOMS_H_
#define CORVALO_ADMIN_ROOMS_H_

#include <memory>
#include <string>
#include <string_view>

#include "admin/collection.h"
#include "admin/room.h"

namespace corvalo::admin {

class Rooms : public Collection<Rooms, Room> {
 public:
  static constexpr std::string_view kClassName = "Rooms";
  static constexpr std::string_view kNameMember = "Title";

  // Stores a new room with the cleaned title (blanks around it removed,
  // quotes turned to "-") and the next free number, and appends it. Error
  // 1300 for an empty title; 1305 when a room of the list has exactly this
  // title or one in the database matches it by the engine's LIKE comparison
  // (its case rules; "%" and "_" are plain characters). Database failures
  // of the insert pass through.
  std::shared_ptr<Room> Add(const std::string& strTitle);

  // The first room, by position, with exactly this title (case-sensitive, no
  // trimming): the room, or nullptr; its Remove, or false.
  std::shared_ptr<Room> GetItemByTitle(const std::string& strTitle) const { return ItemNamed(strTitle); }
  bool RemoveByTitle(const std::string& strTitle) { return RemoveNamed(strTitle); }

  // Internal: VintalkDB calls this after SetConnectString. Replaces the list
  // by the rooms of the database; error 1315 when the rows cannot be read.
  void Load();

 private:
  friend class Collection<Rooms, Room>;
  // Add.
  static void AddMembers(Table& t);
  void DeleteRow(Room& room);
  void DeleteAllRows();
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_ROOMS_H_
