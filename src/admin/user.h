// User: one registered user, a row of USERS as the Users collection loaded
// or added it.
//
// The texts are kept in memory (empty where the row holds null); each
// property write is stored at once with the rules of user_record.h (errors
// 1600 to 1625) and the cleaned value written back into the argument.
//
// Once removed (Reset, or by its collection) every member but Reset raises
// error 1150 with the class name "User"; it never comes back.
#ifndef CORVALO_ADMIN_USER_H_
#define CORVALO_ADMIN_USER_H_

#include <cstdint>
#include <string>

#include "automation/dispatch.h"

namespace corvalo::admin {

class User : public automation::Dispatch {
 public:
  void Reset() { removed_ = true; }
  bool removed() const { return removed_; }

  std::string UserName() const;
  std::string LastName() const;
  std::string FirstName() const;
  std::string Email() const;
  int32_t Id() const;

  // A user name held by another user is refused (1605); an empty one
  // changes nothing. The three others store null for an empty value.
  void SetUserName(std::string& strUserName);
  void SetLastName(std::string& strLastName);
  void SetFirstName(std::string& strFirstName);
  void SetEmail(std::string& strEmail);

  // Internal: filled by Users.
  void SetConnectString(std::string connect_string) { connect_string_ = std::move(connect_string); }
  void SetData(int32_t id, std::string user_name, std::string first_name, std::string last_name, std::string email);
  // Without the removed check, for the collection's own searches.
  const std::string& stored_user_name() const { return user_name_; }
  int32_t stored_id() const { return id_; }

  std::string_view ClassName() const override { return "User"; }
  // By name: Reset, UserName, LastName, FirstName, Email (read and write,
  // the written argument receiving the cleaned value), Id.
  automation::Variant Invoke(std::string_view member, automation::CallKind kind,
                             std::span<automation::Variant> args) override;

 private:
  void CheckLive() const;

  int32_t id_ = 0;
  std::string user_name_, first_name_, last_name_, email_;
  std::string connect_string_;
  bool removed_ = false;
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_USER_H_
