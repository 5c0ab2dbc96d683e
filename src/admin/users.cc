#include "admin/users.h"

#include "admin/admin_text.h"
#include "automation/error.h"
#include "automation/member_table.h"
#include "store/helper.h"

namespace corvalo::admin {
namespace {

using automation::CallKind;
using automation::Variant;

constexpr const char* kSource = "Corvalo users";

std::string TextOrEmpty(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }
Variant TextOrNull(const std::string& text) { return text.empty() ? Variant::Null() : Variant(text); }

}  // namespace

void Users::CheckLive() const {
  if (removed_) store::RaiseRemoved("Users");
}

void Users::Load() {
  users_.Clear();
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset = store::OpenReadRecordset(*connection, "SELECT * FROM USERS ORDER BY ID_USER");
  try {
    for (; !recordset->Eof(); recordset->MoveNext()) {
      auto user = std::make_shared<User>();
      user->SetConnectString(connect_string_);
      user->SetData(recordset->Field("ID_USER").ToInt32(), TextOrEmpty(recordset->Field("USERNAME")),
                    TextOrEmpty(recordset->Field("FIRSTNAME")), TextOrEmpty(recordset->Field("LASTNAME")),
                    TextOrEmpty(recordset->Field("EMAIL")));
      users_.Append(std::move(user));
    }
    store::CloseDatabase(connection, recordset);
  } catch (const std::exception&) {
    automation::RaiseNumbered(1515, kSource, "Corvalo is not able to retrieve the users from the database");
  }
}

bool Users::UserNameExists(const std::string& name) const {
  return users_.Find([&](const User& u) { return u.stored_user_name() == name; }) != 0;
}

std::shared_ptr<User> Users::Add(const std::string& strUserName, const std::string& strFirstName,
                                 const std::string& strLastName, const std::string& strEmail) {
  CheckLive();
  const std::string name = CleanText(strUserName);
  const std::string first = CleanText(strFirstName);
  const std::string last = CleanText(strLastName);
  const std::string email = CleanText(strEmail);
  if (name.empty()) automation::RaiseNumbered(1500, kSource, "Bad definition of username : empty string");
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset = store::OpenWriteRecordset(*connection, "SELECT * FROM USERS WHERE USERNAME = ?", {Variant(name)});
  if (UserNameExists(name) || !recordset->Eof()) {
    store::CloseDatabase(connection, recordset);
    automation::RaiseNumbered(1505, kSource, "The username is allready used : " + name);
  }
  try {
    recordset->AddNew();
    const int32_t id = store::NextId(*connection, "USERS", "ID_USER");
    recordset->SetField("ID_USER", Variant(id));
    recordset->SetField("USERNAME", Variant(name));
    recordset->SetField("FIRSTNAME", TextOrNull(first));
    recordset->SetField("LASTNAME", TextOrNull(last));
    recordset->SetField("EMAIL", TextOrNull(email));
    recordset->Update();
    auto user = std::make_shared<User>();
    user->SetConnectString(connect_string_);
    user->SetData(id, name, first, last, email);
    users_.Append(user);
    store::CloseDatabase(connection, recordset);
    return user;
  } catch (const std::exception&) {
    automation::RaiseNumbered(1510, kSource, "Corvalo is not able to add the user : " + name);
  }
}

bool Users::Remove(int32_t intIndex) {
  CheckLive();
  std::shared_ptr<User> user = users_.At(intIndex);
  if (!user) return false;
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset = store::OpenWriteRecordset(
      *connection, "SELECT * FROM USERS WHERE ID_USER = " + std::to_string(user->stored_id()));
  users_.Take(intIndex);
  if (!recordset->Eof()) recordset->Delete();
  store::CloseDatabase(connection, recordset);
  return true;
}

bool Users::RemoveByUserName(const std::string& strUserName) {
  CheckLive();
  int32_t position = users_.Find([&](const User& u) { return u.stored_user_name() == strUserName; });
  return position != 0 && Remove(position);
}

bool Users::RemoveById(int32_t intID) {
  CheckLive();
  int32_t position = users_.Find([&](const User& u) { return u.stored_id() == intID; });
  return position != 0 && Remove(position);
}

void Users::RemoveAll() {
  CheckLive();
  auto connection = store::OpenDatabase(connect_string_);
  users_.ResetAll();
  connection->Execute("DELETE FROM USERS");
  users_.Clear();
  std::unique_ptr<db::Recordset> none;
  store::CloseDatabase(connection, none);
}

void Users::Reset() {
  removed_ = true;
  users_.ResetAll();
}

int32_t Users::Count() const {
  CheckLive();
  return users_.Count();
}

std::shared_ptr<User> Users::item(int32_t intIndex) const {
  CheckLive();
  return users_.At(intIndex);
}

std::shared_ptr<User> Users::GetItemByUserName(const std::string& strUserName) const {
  CheckLive();
  return users_.At(users_.Find([&](const User& u) { return u.stored_user_name() == strUserName; }));
}

std::shared_ptr<User> Users::GetItemById(int32_t intID) const {
  CheckLive();
  return users_.At(users_.Find([&](const User& u) { return u.stored_id() == intID; }));
}

Variant Users::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<Users>;
  using Args = std::span<Variant>;
  static const Table table = [] {
    Table t("Users");
    auto enumerate = [](Users& c, Args) {
      c.CheckLive();
      return c.users_.Enumerate();
    };
    t.Method(
         "Reset",
         [](Users& c, Args) {
           c.Reset();
           return Variant();
         },
         0, 0)
        .Method(
            "Add",
            [](Users& c, Args a) {
              return AsObject(c.Add(a[0].ToText(), a[1].ToText(), a[2].ToText(), a[3].ToText()));
            },
            4, 4)
        .Method(
            "Remove", [](Users& c, Args a) { return Variant(c.Remove(a[0].ToInt32())); }, 1, 1)
        .Method(
            "RemoveByUserName", [](Users& c, Args a) { return Variant(c.RemoveByUserName(a[0].ToText())); }, 1, 1)
        .Method(
            "RemoveById", [](Users& c, Args a) { return Variant(c.RemoveById(a[0].ToInt32())); }, 1, 1)
        .Method(
            "RemoveAll",
            [](Users& c, Args) {
              c.RemoveAll();
              return Variant();
            },
            0, 0)
        .ReadOnly("Count", &Users::Count)
        .Property("NewEnum", enumerate, {})
        .Property("_NewEnum", enumerate, {})
        .Property(
            "item", [](Users& c, Args a) { return AsObject(c.item(a[0].ToInt32())); }, {}, 1)
        .Default("item")
        .Property(
            "GetItemByUserName", [](Users& c, Args a) { return AsObject(c.GetItemByUserName(a[0].ToText())); }, {}, 1)
        .Property(
            "GetItemById", [](Users& c, Args a) { return AsObject(c.GetItemById(a[0].ToInt32())); }, {}, 1);
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::admin
