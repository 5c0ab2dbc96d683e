/*
 * Implements what a room adds to the shared item: retitling its row and loading its present users.
 * The last users collection loaded is remembered so that resetting the room resets it too.
 */
#include "admin/room.h"

#include "admin/admin_text.h"
#include "automation/error.h"
#include "store/admin/admin_rooms.h"

namespace corvalo::admin {
namespace {

constexpr const char* kSource = "Corvalo room";

}  // namespace

void Room::Reset() {
  ModelItem::Reset();
  if (active_users_) active_users_->Reset();
}

std::shared_ptr<ActiveUsers> Room::ActiveUsers() {
  CheckLive();
  auto users = std::make_shared<admin::ActiveUsers>();
  users->SetConnectString(connect_string());
  users->SetRoomId(stored_id());
  users->Load();
  // Remembered only after Load succeeds, so a failed load leaves the earlier collection in place.
  // A replaced collection is not reset.
  active_users_ = users;
  return users;
}

void Room::SetTitle(std::string& strTitle) {
  CheckLive();
  // The argument is overwritten before the store decides, so a direct caller sees the cleaned
  // title even when it is refused.
  strTitle = CleanText(strTitle);
  switch (store::RetitleRoom(connect_string(), stored_id(), strTitle)) {
    case store::NewName::kNoRow:
      automation::RaiseNumbered(1400, kSource,
                                "The room doesn't exist in the database : " + std::to_string(stored_id()));
    case store::NewName::kTaken:
      automation::RaiseNumbered(1405, kSource, "The title is allready used : " + strTitle);
    case store::NewName::kFree:
      if (!strTitle.empty()) title_ = strTitle;
  }
}

void Room::AddMembers(Table& t) {
  AddTextProperty(t, "Title", &Room::Title, &Room::SetTitle);
  t.Property("ActiveUsers", [](Room& r, Args) { return AsObject(r.ActiveUsers()); }, {});
}

}  // namespace corvalo::admin
