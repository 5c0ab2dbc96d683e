/*
 * Keeps the in-memory user list and the USERS table in step for a page. Each change goes to the
 * store first, so a failed store call leaves the list as it was.
 */
#include "admin/users.h"

#include <optional>

#include "admin/admin_text.h"
#include "automation/error.h"
#include "store/admin/admin_users.h"

namespace corvalo::admin {
namespace {

constexpr const char* kSource = "Corvalo users";

}  // namespace

void Users::Load() { Fill(store::ReadUserList(connect_string())); }

std::shared_ptr<User> Users::Add(const std::string& strUserName, const std::string& strFirstName,
                                 const std::string& strLastName, const std::string& strEmail) {
  CheckLive();
  // Cleaning comes before the checks, so a name of blanks alone counts as empty, and " Ann " is
  // compared and stored as "Ann". The 0 stands in until the insert yields the number.
  store::UserEntry user{0, CleanText(strUserName), CleanText(strFirstName), CleanText(strLastName),
                        CleanText(strEmail)};
  if (user.user_name.empty()) automation::RaiseNumbered(1500, kSource, "Bad definition of username : empty string");
  std::optional<int32_t> id;
  // The list is searched first, and a name found there skips the insert. An insert without a
  // number means the database already holds the name.
  if (HasItemNamed(user.user_name) ||
      !(id = store::InsertUser(connect_string(), user.user_name, user.first_name, user.last_name, user.email))) {
    automation::RaiseNumbered(1505, kSource, "The username is allready used : " + user.user_name);
  }
  user.id = *id;
  return Append(user);
}

// By the number as stored: a user a page has reset is still removed, where Rooms and
// ActiveUsers raise 1150 for an item in that state.
void Users::DeleteRow(User& user) { store::DeleteUserRow(connect_string(), user.stored_id()); }

void Users::DeleteAllRows() { store::DeleteEveryUser(connect_string()); }

void Users::AddMembers(Table& t) {
  t.Method(
      "Add",
      [](Users& c, Args a) { return AsObject(c.Add(a[0].ToText(), a[1].ToText(), a[2].ToText(), a[3].ToText())); }, 4,
      4);
}

}  // namespace corvalo::admin
