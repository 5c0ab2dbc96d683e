/*
 * Supplies the room-specific database steps of the shared collection: loading, adding and deleting
 * rows.
 */
#include "admin/rooms.h"

#include <optional>

#include "admin/admin_text.h"
#include "automation/error.h"
#include "store/admin/admin_rooms.h"

namespace corvalo::admin {
namespace {

constexpr const char* kSource = "Corvalo rooms";

}  // namespace

void Rooms::Load() { Fill(store::ReadRoomList(connect_string())); }

std::shared_ptr<Room> Rooms::Add(const std::string& strTitle) {
  CheckLive();
  const std::string title = CleanText(strTitle);
  if (title.empty()) automation::RaiseNumbered(1300, kSource, "Bad definition of title : empty string");
  std::optional<int32_t> id;
  // The list is searched first, and a match there skips the insert. An empty number from the
  // insert also means the title is taken.
  if (HasItemNamed(title) || !(id = store::InsertRoom(connect_string(), title))) {
    automation::RaiseNumbered(1305, kSource, "The title is allready used : " + title);
  }
  return Append(store::RoomRow{*id, title});
}

// Id raises error 1150 on a removed room, so the row must be deleted before the room is reset.
void Rooms::DeleteRow(Room& room) { store::DeleteRoomRow(connect_string(), room.Id()); }

void Rooms::DeleteAllRows() { store::DeleteEveryRoom(connect_string()); }

void Rooms::AddMembers(Table& t) {
  t.Method(
      "Add", [](Rooms& c, Args a) { return AsObject(c.Add(a[0].ToText())); }, 1, 1);
}

}  // namespace corvalo::admin
