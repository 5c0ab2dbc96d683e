/*
 * Keeps one user's fields in memory and serves them to scripts by member name, writing each change
 * through to USERS. Getters answer from the fields alone; a setter first stores the value in the
 * database and only then updates its field, so a failed write leaves the object as it was. SetData
 * must supply the id before a setter runs, since that id picks the row.
 */
#include "admin/user.h"

#include "admin/user_record.h"
#include "automation/error.h"
#include "automation/member_table.h"
#include "store/helper.h"

namespace corvalo::admin {
namespace {

using automation::CallKind;
using automation::Variant;

constexpr UserErrors kErrors{1600, "Corvalo user"};

}  // namespace

void User::CheckLive() const {
  if (removed_) store::RaiseRemoved("User");
}

// Fills memory only, without a liveness check or a database write.
void User::SetData(int32_t id, std::string user_name, std::string first_name, std::string last_name,
                   std::string email) {
  id_ = id;
  user_name_ = std::move(user_name);
  first_name_ = std::move(first_name);
  last_name_ = std::move(last_name);
  email_ = std::move(email);
}

std::string User::UserName() const {
  CheckLive();
  return user_name_;
}
std::string User::LastName() const {
  CheckLive();
  return last_name_;
}
std::string User::FirstName() const {
  CheckLive();
  return first_name_;
}
std::string User::Email() const {
  CheckLive();
  return email_;
}
int32_t User::Id() const {
  CheckLive();
  return id_;
}

// A name that is empty after cleaning makes StoreUserName return false, so the old user_name_
// stays while strUserName comes back empty.
void User::SetUserName(std::string& strUserName) {
  CheckLive();
  if (StoreUserName(connect_string_, id_, strUserName, kErrors)) user_name_ = strUserName;
}

// StoreUserColumn cleans strLastName in place, so the field receives the text as stored, not as
// passed.
void User::SetLastName(std::string& strLastName) {
  CheckLive();
  StoreUserColumn(connect_string_, id_, UserColumn::kLastName, strLastName, kErrors);
  last_name_ = strLastName;
}

void User::SetFirstName(std::string& strFirstName) {
  CheckLive();
  StoreUserColumn(connect_string_, id_, UserColumn::kFirstName, strFirstName, kErrors);
  first_name_ = strFirstName;
}

void User::SetEmail(std::string& strEmail) {
  CheckLive();
  StoreUserColumn(connect_string_, id_, UserColumn::kEmail, strEmail, kErrors);
  email_ = strEmail;
}

Variant User::Invoke(std::string_view member, CallKind kind, std::span<Variant> args) {
  using Table = automation::MemberTable<User>;
  using Args = std::span<Variant>;
  // A write whose argument receives the cleaned value, as a by-reference argument.
  auto by_ref = [](void (User::*setter)(std::string&)) {
    // Holds setter by copy because the static table outlives the by_ref local of the first call.
    return [setter](User& u, Args a) {
      std::string value = a.back().ToText();
      (u.*setter)(value);
      // Reached only when the setter did not throw; after an error the argument keeps its
      // uncleaned value.
      a.back() = Variant(value);
      return Variant();
    };
  };
  static const Table table = [&] {
    Table t("User");
    t.Method(
         "Reset",
         [](User& u, Args) {
           u.Reset();
           return Variant();
         },
         0, 0)
        .Property(
            "UserName", [](User& u, Args) { return Variant(u.UserName()); }, by_ref(&User::SetUserName))
        .Property(
            "LastName", [](User& u, Args) { return Variant(u.LastName()); }, by_ref(&User::SetLastName))
        .Property(
            "FirstName", [](User& u, Args) { return Variant(u.FirstName()); }, by_ref(&User::SetFirstName))
        .Property(
            "Email", [](User& u, Args) { return Variant(u.Email()); }, by_ref(&User::SetEmail))
        .ReadOnly("Id", &User::Id);
    return t;
  }();
  return table.Invoke(*this, member, kind, args);
}

}  // namespace corvalo::admin
