// RegisteredUser: what User and ActiveUser share, a registered user's USERS
// row as the collection loaded it.
//
// The texts are kept in memory (empty where the row holds null); each
// property write cleans the value (blanks around it, quotes to "-"), writes
// it back into the argument, stores it in the user's row at once and then
// keeps it. Errors, N being Self::kErrors.base (1600 for User, 1800 for
// ActiveUser), raised with Self::kErrors.source:
//   N       no row for the user
//   N + 5   user name held by another user (exact comparison)
//   N + 10  user name not stored
//   N + 15  last name, N + 20 first name, N + 25 e-mail not stored
// An empty user name changes nothing; an empty last name, first name or
// e-mail is stored as null.
#ifndef CORVALO_ADMIN_REGISTERED_USER_H_
#define CORVALO_ADMIN_REGISTERED_USER_H_

#include <string>

#include "admin/model_item.h"
#include "store/admin/admin_users.h"

namespace corvalo::admin {

template <class Self>
class RegisteredUser : public ModelItem<Self> {
 public:
  std::string UserName() const { return this->Live(user_name_); }
  std::string LastName() const { return this->Live(last_name_); }
  std::string FirstName() const { return this->Live(first_name_); }
  std::string Email() const { return this->Live(email_); }

  // Each receives the cleaned value back in its argument.
  void SetUserName(std::string& strUserName);
  void SetLastName(std::string& strLastName);
  void SetFirstName(std::string& strFirstName);
  void SetEmail(std::string& strEmail);

  // Internal: filled by the collection; the user name without the removed
  // check, for the collection's own searches.
  void SetData(const store::UserEntry& row);
  const std::string& stored_name() const { return user_name_; }

 protected:
  friend class ModelItem<Self>;
  // UserName, LastName, FirstName, Email: read and write, the written
  // argument receiving the cleaned value.
  static void AddMembers(typename ModelItem<Self>::Table& t);

 private:
  [[noreturn]] void RaiseMissing() const;
  void StoreDetail(store::UserDetail detail, std::string& value, std::string& kept);

  std::string user_name_, first_name_, last_name_, email_;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_REGISTERED_USER_H_
