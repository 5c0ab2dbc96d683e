// The administration model's statements on USERS: the registered users and
// the changes an administrator makes to them.
//
// Each call works on a connection of its own and each change in a write
// transaction that locks USERS (store/admin/admin_statements.h): errors 1100,
// 1105, 1110 and 1115 of store/schema/database_routines.h, with the SQL text where they carry
// it. Texts come cleaned by the caller and reach SQL only as bound
// parameters; user names are compared exactly, and by their canonical keys
// (store/schema/name_key.h) where a name is given: `Alice` is not added or renamed
// beside `alice`. An empty first name, last
// name or e-mail is stored as null and reads back as "".
#ifndef CORVALO_STORE_ADMIN_ADMIN_USERS_H_
#define CORVALO_STORE_ADMIN_ADMIN_USERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/recordset.h"
#include "store/admin/admin_statements.h"

namespace corvalo::store {

struct UserEntry {
  int32_t id = 0;
  std::string user_name, first_name, last_name, email;
};

// Every registered user by ascending number. Error 1515 ("Corvalo users")
// when the rows cannot be read.
std::vector<UserEntry> ReadUserList(std::string_view connect_string);

// The user of the current row, its number from `id_column`; nulls read as "".
UserEntry ReadUserEntry(db::Recordset& row, std::string_view id_column);

// Adds a user under the next free number, taken in the same transaction as
// the insert, and returns the number; nullopt, and nothing written, when a
// user has this user name or one that is one person's with it. Error 1510 ("Corvalo users", with the
// name) when the row cannot be numbered or stored.
std::optional<int32_t> InsertUser(std::string_view connect_string, std::string_view user_name,
                                  std::string_view first_name, std::string_view last_name, std::string_view email);

// The numbers and source of a user write's failures: User writes with base
// 1600 and "Corvalo user", ActiveUser with 1800 and "Corvalo ActiveUser".
struct UserErrors {
  int base;
  const char* source;
};

// Gives user `id` the user name `user_name`, looking at its row and every
// row of that name in one go: kNoRow and kTaken (also when another user's
// name is one person's with it) change nothing; kFree stores
// the name (an empty one stores nothing). Error base + 10 when the change
// cannot be stored.
NewName RenameUser(std::string_view connect_string, int32_t id, std::string_view user_name, const UserErrors& errors);

enum class UserDetail { kLastName, kFirstName, kEmail };

// Stores LASTNAME, FIRSTNAME or EMAIL of user `id` (null for ""); false, and
// nothing written, when the user has no row. Error base + 15, + 20 or + 25
// (with the value) when the change cannot be stored.
bool StoreUserDetail(std::string_view connect_string, int32_t id, UserDetail detail, std::string_view value,
                     const UserErrors& errors);

// Deletes user `id`'s USERS row, and only it (presence rows and messages
// stay); false when there was none. Every row of USERS for the second.
// Database failures of the delete pass through.
bool DeleteUserRow(std::string_view connect_string, int32_t id);
void DeleteEveryUser(std::string_view connect_string);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_ADMIN_ADMIN_USERS_H_
