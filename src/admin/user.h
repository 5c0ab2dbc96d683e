// User: one registered user, a row of USERS as the Users collection loaded
// or added it; its reads and writes are those of registered_user.h, with
// errors 1600 to 1625 from "Corvalo user".
//
// Once removed (Reset, or by its collection) every member but Reset raises
// error 1150 with the class name "User"; it never comes back.
#ifndef CORVALO_ADMIN_USER_H_
#define CORVALO_ADMIN_USER_H_

#include <string_view>

#include "admin/registered_user.h"

namespace corvalo::admin {

// By name: Reset, UserName, LastName, FirstName, Email, Id.
class User : public RegisteredUser<User> {
 public:
  static constexpr std::string_view kClassName = "User";
  static constexpr store::UserErrors kErrors{1600, "Corvalo user"};
};

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_USER_H_
