#include "admin/active_user.h"

#include "admin/user_record.h"
#include "automation/error.h"
#include "automation/member_table.h"
#include "store/helper.h"

namespace corvalo::admin {
namespace {

using automation::CallKind;
using automation::Variant;

constexpr UserErrors kErrors{1800, "Corvalo ActiveUser"};

// The date an absent DATE_LASTVISIT reads as.
automation::DateTime ZeroDate() { return *automation::DateTime::FromCivil(1899, 12, 30); }

}  // namespace

void ActiveUser::CheckLive() const {
  if (removed_) store::RaiseRemoved("ActiveUser");
}

void ActiveUser::SetData(int32_t id, int32_t room_id, std::string user_name, std::string first_name,
                         std::string last_name, std::string email) {
  id_ = id;
  room_id_ = room_id;
  user_name_ = std::move(user_name);
  first_name_ = std::move(first_name);
  last_name_ = std::move(last_name);
  email_ = std::move(email);
}

std::string ActiveUser::UserName() const {
  CheckLive();
  return user_name_;
}
std::string ActiveUser::LastName() const {
  CheckLive();
  return last_name_;
}
std::string ActiveUser::FirstName() const {
  CheckLive();
  return first_name_;
}
std::string ActiveUser::Email() const {
  CheckLive();
  return email_;
}
int32_t ActiveUser::Id() const {
  CheckLive();
  return id_;
}

automation::DateTime ActiveUser::DateLastVisit() const {
  CheckLive();
  auto connection = store::OpenDatabase(connect_string_);
  auto recordset = store::OpenReadRecordset(
      *connection, "SELECT DATE_LASTVISIT FROM ROOM_CHATUSER WHERE ID_USER = " + std::to_string(id_) +
                       " AND ID_ROOM = " + std::to_string(room_id_));
  if (recordset->Eof()) {
    automation::RaiseNumbered(1800, kErrors.source, "The user (" + std::to_string(id_) + ") has leaved the room");
  }
  Variant value = recordset->Field("DATE_LASTVISIT");
  automation::DateTime result = value.IsNull() ? ZeroDate() : value.ToDate();
  store::CloseDatabase(connection, recordset);
  return result;
}

void ActiveUser::SetUserName(std::string& strUserName) {
  CheckLive();
  if (StoreUserName(connect_string_, id_, strUserName, kErrors)) user_name_ = strUserName;
}

void ActiveUser::SetLastName(std::string& strLastName) {
  CheckLive();
  StoreUserColumn(connect_string_, id_, UserColumn::kLastName, strLastName, kErrors);
  last_name_ = strLastName;
}

void ActiveUser::SetFirstName(std::string& strFirstName) {
  CheckLive();
  StoreUserColumn(connect_string_, id_, UserColumn::kFirstName, strFirstName, kErrors);
  first_name_ = strFirstName;
}

void ActiveUser::SetEmail(std::string& strEmail) {
  CheckLive();
  StoreUserColumn(connect_string_, id_, UserColumn::kEmail, strEmail, kErrors);
  email_ = strEmail;
}

Variant ActiveUser::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<ActiveUser>;
  using Args = std::span<Variant>;
  // A write whose argument receives the cleaned value, as a by-reference argument.
  auto by_ref = [](void (ActiveUser::*setter)(std::string&)) {
    return [setter](ActiveUser& u, Args a) {
      std::string value = a.back().ToText();
      (u.*setter)(value);
      a.back() = Variant(value);
      return Variant();
    };
  };
  static const Table table = [&] {
    Table t("ActiveUser");
    t.Method(
         "Reset",
         [](ActiveUser& u, Args) {
           u.Reset();
           return Variant();
         },
         0, 0)
        .Property(
            "UserName", [](ActiveUser& u, Args) { return Variant(u.UserName()); }, by_ref(&ActiveUser::SetUserName))
        .Property(
            "LastName", [](ActiveUser& u, Args) { return Variant(u.LastName()); }, by_ref(&ActiveUser::SetLastName))
        .Property(
            "FirstName", [](ActiveUser& u, Args) { return Variant(u.FirstName()); }, by_ref(&ActiveUser::SetFirstName))
        .Property(
            "Email", [](ActiveUser& u, Args) { return Variant(u.Email()); }, by_ref(&ActiveUser::SetEmail))
        .ReadOnly("Id", &ActiveUser::Id)
        .ReadOnly("DateLastVisit", &ActiveUser::DateLastVisit);
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::admin
