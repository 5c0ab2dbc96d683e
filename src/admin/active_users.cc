#include "admin/active_users.h"

#include "automation/error.h"
#include "automation/member_table.h"
#include "store/helper.h"

namespace corvalo::admin {
namespace {

using automation::CallKind;
using automation::Variant;

std::string TextOrEmpty(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }

}  // namespace

void ActiveUsers::CheckLive() const {
  if (removed_) store::RaiseRemoved("ActiveUsers");
}

void ActiveUsers::Load() {
  users_.Clear();
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset = store::OpenReadRecordset(*connection,
                                            "SELECT USERS.ID_USER AS ID, * FROM USERS, ROOM_CHATUSER"
                                            " WHERE USERS.ID_USER = ROOM_CHATUSER.ID_USER"
                                            " AND ROOM_CHATUSER.ID_ROOM = " +
                                                std::to_string(room_id_) + " ORDER BY USERS.ID_USER");
  try {
    for (; !recordset->Eof(); recordset->MoveNext()) {
      auto user = std::make_shared<ActiveUser>();
      user->SetConnectString(connect_string_);
      user->SetData(recordset->Field("ID").ToInt32(), room_id_, TextOrEmpty(recordset->Field("USERNAME")),
                    TextOrEmpty(recordset->Field("FIRSTNAME")), TextOrEmpty(recordset->Field("LASTNAME")),
                    TextOrEmpty(recordset->Field("EMAIL")));
      users_.Append(std::move(user));
    }
    store::CloseDatabase(connection, recordset);
  } catch (const std::exception&) {
    automation::RaiseNumbered(1700, "Corvalo ActiveUsers",
                              "Corvalo is not able to retrieve the active users from the database");
  }
}

void ActiveUsers::Reset() {
  removed_ = true;
  users_.ResetAll();
}

int32_t ActiveUsers::Count() const {
  CheckLive();
  return users_.Count();
}

std::shared_ptr<ActiveUser> ActiveUsers::item(int32_t intIndex) const {
  CheckLive();
  return users_.At(intIndex);
}

std::shared_ptr<ActiveUser> ActiveUsers::GetItemByUserName(const std::string& strUserName) const {
  CheckLive();
  return users_.At(users_.Find([&](const ActiveUser& u) { return u.stored_user_name() == strUserName; }));
}

std::shared_ptr<ActiveUser> ActiveUsers::GetItemById(int32_t intID) const {
  CheckLive();
  return users_.At(users_.Find([&](const ActiveUser& u) { return u.stored_id() == intID; }));
}

bool ActiveUsers::Remove(int32_t intIndex) {
  CheckLive();
  std::shared_ptr<ActiveUser> user = users_.At(intIndex);
  if (!user) return false;
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset = store::OpenWriteRecordset(
      *connection, "SELECT * FROM ROOM_CHATUSER WHERE ID_USER = " + std::to_string(user->Id()) +
                       " AND ID_ROOM = " + std::to_string(room_id_));
  users_.Take(intIndex);
  if (!recordset->Eof()) recordset->Delete();
  store::CloseDatabase(connection, recordset);
  return true;
}

bool ActiveUsers::RemoveByUserName(const std::string& strUserName) {
  CheckLive();
  int32_t position = users_.Find([&](const ActiveUser& u) { return u.stored_user_name() == strUserName; });
  return position != 0 && Remove(position);
}

bool ActiveUsers::RemoveById(int32_t intID) {
  CheckLive();
  int32_t position = users_.Find([&](const ActiveUser& u) { return u.stored_id() == intID; });
  return position != 0 && Remove(position);
}

void ActiveUsers::RemoveAll() {
  CheckLive();
  auto connection = store::OpenDatabase(connect_string_);
  users_.ResetAll();
  connection->Execute("DELETE FROM ROOM_CHATUSER WHERE ID_ROOM = " + std::to_string(room_id_));
  users_.Clear();
  std::unique_ptr<db::Recordset> none;
  store::CloseDatabase(connection, none);
}

Variant ActiveUsers::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<ActiveUsers>;
  using Args = std::span<Variant>;
  static const Table table = [] {
    Table t("ActiveUsers");
    auto enumerate = [](ActiveUsers& c, Args) {
      c.CheckLive();
      return c.users_.Enumerate();
    };
    t.Method(
         "Reset",
         [](ActiveUsers& c, Args) {
           c.Reset();
           return Variant();
         },
         0, 0)
        .ReadOnly("Count", &ActiveUsers::Count)
        .Property("NewEnum", enumerate, {})
        .Property("_NewEnum", enumerate, {})
        .Property(
            "item", [](ActiveUsers& c, Args a) { return AsObject(c.item(a[0].ToInt32())); }, {}, 1)
        .Default("item")
        .Property(
            "GetItemByUserName", [](ActiveUsers& c, Args a) { return AsObject(c.GetItemByUserName(a[0].ToText())); },
            {}, 1)
        .Property(
            "GetItemById", [](ActiveUsers& c, Args a) { return AsObject(c.GetItemById(a[0].ToInt32())); }, {}, 1)
        .Method(
            "Remove", [](ActiveUsers& c, Args a) { return Variant(c.Remove(a[0].ToInt32())); }, 1, 1)
        .Method(
            "RemoveByUserName", [](ActiveUsers& c, Args a) { return Variant(c.RemoveByUserName(a[0].ToText())); }, 1, 1)
        .Method(
            "RemoveById", [](ActiveUsers& c, Args a) { return Variant(c.RemoveById(a[0].ToInt32())); }, 1, 1)
        .Method(
            "RemoveAll",
            [](ActiveUsers& c, Args) {
              c.RemoveAll();
              return Variant();
            },
            0, 0);
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::admin
