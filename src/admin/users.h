// Users: the registered users (table USERS), loaded once by VintalkDB and
// kept in memory; every change made through the collection is stored at
// once. The members it shares with the other collections are those of
// collection.h, its items found by UserName.
//
// Positions count from 1 in the order of loading (ascending ID_USER) and of
// Add. Texts are cleaned (blanks around them removed, quotes turned to "-")
// before they are stored; empty first names, last names and e-mails are
// stored as null. Removing a user deletes its USERS row only: the user's
// presence rows and messages stay.
//
// Once removed (Reset, or a new connection string on its VintalkDB) every
// member but Reset raises error 1150 with the class name "Users".
#ifndef CORVALO_ADMIN_USERS_H_
#define CORVALO_ADMIN_USERS_H_

#include <memory>
#include <string>
#include <string_view>

#include "admin/collection.h"
#include "admin/user.h"

namespace corvalo::admin {

class Users : public Collection<Users, User> {
 public:
  static constexpr std::string_view kClassName = "Users";
  static constexpr std::string_view kNameMember = "UserName";

  // Stores a new user with the next free number and appends it. Error 1500
  // for an empty user name; 1505 when a user of the list or a row of the
  // database has exactly this name; 1510 when the row cannot be stored.
  std::shared_ptr<User> Add(const std::string& strUserName, const std::string& strFirstName,
                            const std::string& strLastName, const std::string& strEmail);

  // The first user, by position, with exactly this name (case-sensitive, not
  // cleaned): the user, or nullptr; its Remove, or false.
  std::shared_ptr<User> GetItemByUserName(const std::string& strUserName) const { return ItemNamed(strUserName); }
  bool RemoveByUserName(const std::string& strUserName) { return RemoveNamed(strUserName); }

  // Internal: VintalkDB calls this after SetConnectString. Replaces the list
  // by the users of the database; error 1515 when the rows cannot be read.
  void Load();

 private:
  friend class Collection<Users, User>;
  // Add.
  static void AddMembers(Table& t);
  void DeleteRow(User& user);
  void DeleteAllRows();
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_USERS_H_
