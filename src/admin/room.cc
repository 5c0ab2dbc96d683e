#include "admin/room.h"

#include "admin/admin_text.h"
#include "automation/error.h"
#include "automation/member_table.h"
#include "store/helper.h"
#include "store/like_pattern.h"

namespace corvalo::admin {
namespace {

using automation::CallKind;
using automation::Variant;

constexpr const char* kSource = "Corvalo room";

}  // namespace

void Room::CheckLive() const {
  if (removed_) store::RaiseRemoved("Room");
}

void Room::Reset() {
  removed_ = true;
  if (active_users_) active_users_->Reset();
}

std::string Room::Title() const {
  CheckLive();
  return title_;
}

int32_t Room::Id() const {
  CheckLive();
  return id_;
}

std::shared_ptr<ActiveUsers> Room::ActiveUsers() {
  CheckLive();
  auto users = std::make_shared<admin::ActiveUsers>();
  users->SetConnectString(connect_string_);
  users->SetRoomId(id_);
  users->Load();
  active_users_ = users;
  return users;
}

void Room::SetTitle(std::string& strTitle) {
  CheckLive();
  strTitle = CleanText(strTitle);
  const std::string& title = strTitle;
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset = store::OpenWriteRecordset(
      *connection,
      "SELECT * FROM ROOM WHERE ID_ROOM = " + std::to_string(id_) + " OR TITLE LIKE ?" + store::kLikeEscape,
      {Variant(store::LikeLiteral(title))});
  if (recordset->Eof()) {
    automation::RaiseNumbered(1400, kSource, "The room doesn't exist in the database : " + std::to_string(id_));
  }
  const int32_t found = recordset->Field("ID_ROOM").ToInt32();
  recordset->MoveNext();
  if (!recordset->Eof() || found != id_) {
    automation::RaiseNumbered(1405, kSource, "The title is allready used : " + title);
  }
  try {
    if (!title.empty()) {
      recordset->MoveFirst();
      recordset->SetField("TITLE", Variant(title));
      recordset->Update();
      title_ = title;
    }
    store::CloseDatabase(connection, recordset);
  } catch (const std::exception&) {
    automation::RaiseNumbered(1410, kSource, "Corvalo didn't manage to modify the title : " + title);
  }
}

Variant Room::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<Room>;
  using Args = std::span<Variant>;
  static const Table table = [] {
    Table t("Room");
    t.Method(
         "Reset",
         [](Room& r, Args) {
           r.Reset();
           return Variant();
         },
         0, 0)
        .Property(
            "Title", [](Room& r, Args) { return Variant(r.Title()); },
            [](Room& r, Args a) {
              std::string title = a.back().ToText();
              r.SetTitle(title);
              a.back() = Variant(title);
              return Variant();
            })
        .ReadOnly("Id", &Room::Id)
        .Property("ActiveUsers", [](Room& r, Args) { return AsObject(r.ActiveUsers()); }, {});
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::admin
