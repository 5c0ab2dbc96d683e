// The writes of a registered user's row in USERS, shared by User and
// ActiveUser, which differ only in the numbers and source of their errors.
//
// Each opens its own connection on `connect_string`, changes the row of user
// `id` and closes the connection. The value is cleaned (CleanText) and the
// cleaned text is written back into `value`, as a by-reference argument
// receives it. Errors, N being the error base (1600 for User, 1800 for
// ActiveUser), raised with `errors.source`:
//   N       no row for the user
//   N + 5   user name held by another user
//   N + 10  user name not stored
//   N + 15  last name, N + 20 first name, N + 25 e-mail not stored
// and 1100/1110 of the helper routines.
#ifndef CORVALO_ADMIN_USER_RECORD_H_
#define CORVALO_ADMIN_USER_RECORD_H_

#include <cstdint>
#include <string>

namespace corvalo::admin {

struct UserErrors {
  int base;            // 1600 or 1800
  const char* source;  // "Corvalo user" or "Corvalo ActiveUser"
};

enum class UserColumn { kLastName, kFirstName, kEmail };

// Stores a new USERNAME. An empty name changes nothing (after the checks).
// Returns true when the name was stored.
bool StoreUserName(const std::string& connect_string, int32_t id, std::string& value, const UserErrors& errors);

// Stores LASTNAME, FIRSTNAME or EMAIL; an empty value stores null.
void StoreUserColumn(const std::string& connect_string, int32_t id, UserColumn column, std::string& value,
                     const UserErrors& errors);

}  // namespace corvalo::admin

#endif  // CORVALO_ADMIN_USER_RECORD_H_
