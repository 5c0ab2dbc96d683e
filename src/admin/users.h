// Users: the registered users (table USERS), loaded once by VintalkDB and
// kept in memory; every change made through the collection is stored at once.
//
// Positions count from 1 in the order of loading (ascending ID_USER) and of
// Add. Texts are cleaned (blanks around them removed, quotes turned to "-")
// before they are stored; empty first names, last names and e-mails are
// stored as null.
//
// Once removed (Reset, or a new connection string on its VintalkDB) every
// member but Reset raises error 1150 with the class name "Users".
#ifndef CORVALO_ADMIN_USERS_H_
#define CORVALO_ADMIN_USERS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "admin/item_list.h"
#include "admin/user.h"
#include "automation/dispatch.h"

namespace corvalo::admin {

class Users : public automation::Dispatch {
 public:
  // Sets the removed flag, then resets every user of the list.
  void Reset();

  // Stores a new user with the next free number and appends it. Error 1500
  // for an empty user name; 1505 when a user of the list or a row of the
  // database has exactly this name; 1510 when the row cannot be stored.
  std::shared_ptr<User> Add(const std::string& strUserName, const std::string& strFirstName,
                            const std::string& strLastName, const std::string& strEmail);

  // Deletes the USERS row of the user at a position (only that row: the
  // user's presence rows and messages stay), resets the user and takes it
  // out. False, and nothing else, for a position outside 1 to Count.
  bool Remove(int32_t intIndex);
  // Remove of the first user with exactly this name (case-sensitive, not
  // cleaned) or this number; false when none.
  bool RemoveByUserName(const std::string& strUserName);
  bool RemoveById(int32_t intID);
  // Resets every user of the list, deletes every row of USERS (also rows not
  // in the list) and empties the list, which stays usable.
  void RemoveAll();

  int32_t Count() const;
  std::shared_ptr<User> item(int32_t intIndex) const;  // nullptr outside 1 to Count
  std::shared_ptr<User> GetItemByUserName(const std::string& strUserName) const;
  std::shared_ptr<User> GetItemById(int32_t intID) const;

  // Internal: VintalkDB calls these. Load replaces the list by the users of
  // the database; error 1515 when the rows cannot be read.
  void SetConnectString(std::string connect_string) { connect_string_ = std::move(connect_string); }
  void Load();

  std::string_view ClassName() const override { return "Users"; }
  // By name: Reset, Add, Remove, RemoveByUserName, RemoveById, RemoveAll,
  // Count, NewEnum (also "_NewEnum"), item (the default), GetItemByUserName,
  // GetItemById.
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  void CheckLive() const;
  bool UserNameExists(const std::string& name) const;

  std::string connect_string_;
  ItemList<User> users_;
  bool removed_ = false;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_USERS_H_
