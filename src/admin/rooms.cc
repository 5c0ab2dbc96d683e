#include "admin/rooms.h"

#include "admin/admin_text.h"
#include "automation/error.h"
#include "automation/member_table.h"
#include "store/helper.h"
#include "store/like_pattern.h"

namespace corvalo::admin {
namespace {

using automation::CallKind;
using automation::Variant;

constexpr const char* kSource = "Corvalo rooms";

}  // namespace

void Rooms::CheckLive() const {
  if (removed_) store::RaiseRemoved("Rooms");
}

void Rooms::Load() {
  rooms_.Clear();
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset = store::OpenReadRecordset(*connection, "SELECT * FROM ROOM ORDER BY ID_ROOM");
  try {
    for (; !recordset->Eof(); recordset->MoveNext()) {
      Variant title = recordset->Field("TITLE");
      auto room = std::make_shared<Room>();
      room->SetConnectString(connect_string_);
      room->SetData(recordset->Field("ID_ROOM").ToInt32(), title.IsNull() ? "" : title.ToText());
      rooms_.Append(std::move(room));
    }
    store::CloseDatabase(connection, recordset);
  } catch (const std::exception&) {
    automation::RaiseNumbered(1315, kSource, "Corvalo is not able to retrieve the rooms from the database");
  }
}

bool Rooms::TitleExists(const std::string& title) const {
  return rooms_.Find([&](const Room& r) { return r.stored_title() == title; }) != 0;
}

std::shared_ptr<Room> Rooms::Add(const std::string& strTitle) {
  CheckLive();
  const std::string title = CleanText(strTitle);
  if (title.empty()) automation::RaiseNumbered(1300, kSource, "Bad definition of title : empty string");
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset =
      store::OpenWriteRecordset(*connection, std::string("SELECT * FROM ROOM WHERE TITLE LIKE ?") + store::kLikeEscape,
                                {Variant(store::LikeLiteral(title))});
  if (TitleExists(title) || !recordset->Eof()) {
    store::CloseDatabase(connection, recordset);
    automation::RaiseNumbered(1305, kSource, "The title is allready used : " + title);
  }
  recordset->AddNew();
  const int32_t id = store::NextId(*connection, "ROOM", "ID_ROOM");
  recordset->SetField("ID_ROOM", Variant(id));
  recordset->SetField("TITLE", Variant(title));
  recordset->Update();
  auto room = std::make_shared<Room>();
  room->SetConnectString(connect_string_);
  room->SetData(id, title);
  rooms_.Append(room);
  store::CloseDatabase(connection, recordset);
  return room;
}

bool Rooms::Remove(int32_t intIndex) {
  CheckLive();
  std::shared_ptr<Room> room = rooms_.At(intIndex);
  if (!room) return false;
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset =
      store::OpenWriteRecordset(*connection, "SELECT * FROM ROOM WHERE ID_ROOM = " + std::to_string(room->Id()));
  rooms_.Take(intIndex);
  if (!recordset->Eof()) recordset->Delete();
  store::CloseDatabase(connection, recordset);
  return true;
}

bool Rooms::RemoveByTitle(const std::string& strTitle) {
  CheckLive();
  int32_t position = rooms_.Find([&](const Room& r) { return r.stored_title() == strTitle; });
  return position != 0 && Remove(position);
}

bool Rooms::RemoveById(int32_t intID) {
  CheckLive();
  int32_t position = rooms_.Find([&](const Room& r) { return r.stored_id() == intID; });
  return position != 0 && Remove(position);
}

void Rooms::RemoveAll() {
  CheckLive();
  auto connection = store::OpenDatabase(connect_string_);
  rooms_.ResetAll();
  connection->Execute("DELETE FROM ROOM");
  rooms_.Clear();
  std::unique_ptr<db::Recordset> none;
  store::CloseDatabase(connection, none);
}

void Rooms::Reset() {
  removed_ = true;
  rooms_.ResetAll();
}

int32_t Rooms::Count() const {
  CheckLive();
  return rooms_.Count();
}

std::shared_ptr<Room> Rooms::item(int32_t intIndex) const {
  CheckLive();
  return rooms_.At(intIndex);
}

std::shared_ptr<Room> Rooms::GetItemByTitle(const std::string& strTitle) const {
  CheckLive();
  return rooms_.At(rooms_.Find([&](const Room& r) { return r.stored_title() == strTitle; }));
}

std::shared_ptr<Room> Rooms::GetItemById(int32_t intID) const {
  CheckLive();
  return rooms_.At(rooms_.Find([&](const Room& r) { return r.stored_id() == intID; }));
}

Variant Rooms::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<Rooms>;
  using Args = std::span<Variant>;
  static const Table table = [] {
    Table t("Rooms");
    auto enumerate = [](Rooms& c, Args) {
      c.CheckLive();
      return c.rooms_.Enumerate();
    };
    t.Method(
         "Reset",
         [](Rooms& c, Args) {
           c.Reset();
           return Variant();
         },
         0, 0)
        .Method(
            "Add", [](Rooms& c, Args a) { return AsObject(c.Add(a[0].ToText())); }, 1, 1)
        .Method(
            "Remove", [](Rooms& c, Args a) { return Variant(c.Remove(a[0].ToInt32())); }, 1, 1)
        .Method(
            "RemoveByTitle", [](Rooms& c, Args a) { return Variant(c.RemoveByTitle(a[0].ToText())); }, 1, 1)
        .Method(
            "RemoveById", [](Rooms& c, Args a) { return Variant(c.RemoveById(a[0].ToInt32())); }, 1, 1)
        .Method(
            "RemoveAll",
            [](Rooms& c, Args) {
              c.RemoveAll();
              return Variant();
            },
            0, 0)
        .ReadOnly("Count", &Rooms::Count)
        .Property("NewEnum", enumerate, {})
        .Property("_NewEnum", enumerate, {})
        .Property(
            "item", [](Rooms& c, Args a) { return AsObject(c.item(a[0].ToInt32())); }, {}, 1)
        .Default("item")
        .Property(
            "GetItemByTitle", [](Rooms& c, Args a) { return AsObject(c.GetItemByTitle(a[0].ToText())); }, {}, 1)
        .Property(
            "GetItemById", [](Rooms& c, Args a) { return AsObject(c.GetItemById(a[0].ToInt32())); }, {}, 1);
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::admin
