/*
 * Lists, adds, changes and deletes users, and keeps each user's name keys in step with the stored
 * row. A new name is checked twice, by key for names that count as the same person's and by exact
 * USERNAME in the row query. Keys are stored after the row they describe, because StoreUserNameKey
 * is given only the user number. Failures to store a field are raised under numbers the caller
 * supplies.
 */
#include "store/admin/admin_users.h"

#include "automation/error.h"
#include "store/schema/database_routines.h"
#include "store/schema/name_key.h"
#include "store/schema/next_id.h"
#include "store/schema/user_name_key.h"

namespace corvalo::store {
namespace {

using automation::Variant;

constexpr const char* kTable = "USERS";

// This and TextOrNull mirror each other: an empty text is stored as Null and Null reads back as
// empty, so callers cannot tell the two apart.
std::string TextOrEmpty(const Variant& value) { return value.IsNull() ? std::string() : value.ToText(); }
Variant TextOrNull(std::string_view text) { return text.empty() ? Variant::Null() : Variant(text); }

// The number is the caller's base plus a fixed offset per field: with a base of 2000, a failed
// username (offset 10) raises 2010 and a failed email (25) raises 2025.
[[noreturn]] void RaiseNotStored(const UserErrors& errors, int offset, std::string_view what, std::string_view value) {
  std::string text = "Corvalo didn't manage to modify the ";
  text += what;
  text += " : ";
  text += value;
  automation::RaiseNumbered(errors.base + offset, errors.source, text);
}

// Whether a user other than `id` has a name that is one person's with
// `user_name` (store/schema/name_key.h).
bool NameKeyTaken(db::Connection& connection, int32_t id, std::string_view user_name) {
  // Leaving out `id` lets a user take a variant of their own name, whose key is already theirs.
  auto rows = connection.Query("SELECT COUNT(*) FROM USER_NAME_KEY WHERE NAME_KEY = ? AND ID_USER <> ?",
                               {Variant(NameKey(user_name)), Variant(id)});
  return rows->Field(size_t{0}).ToInt32() > 0;
}

}  // namespace

// The column is a parameter because a joined query may return the user number under an alias, as
// the list of present users does with "ID".
UserEntry ReadUserEntry(db::Recordset& row, std::string_view id_column) {
  return {row.Field(id_column).ToInt32(), TextOrEmpty(row.Field("USERNAME")), TextOrEmpty(row.Field("FIRSTNAME")),
          TextOrEmpty(row.Field("LASTNAME")), TextOrEmpty(row.Field("EMAIL"))};
}

std::vector<UserEntry> ReadUserList(std::string_view connect_string) {
  std::vector<UserEntry> users;
  ReadAdminRows(connect_string, "SELECT * FROM USERS ORDER BY ID_USER",
                {1515, "Corvalo users", "Corvalo is not able to retrieve the users from the database"},
                [&](db::Recordset& row) { users.push_back(ReadUserEntry(row, "ID_USER")); });
  return users;
}

std::optional<int32_t> InsertUser(std::string_view connect_string, std::string_view user_name,
                                  std::string_view first_name, std::string_view last_name, std::string_view email) {
  AdminChange change(connect_string, kTable);
  // The new user has no number yet, so -1 is passed to leave nobody out of the comparison.
  if (NameKeyTaken(change.connection(), -1, user_name)) return std::nullopt;
  // The exact comparison still catches a user whose keys are not stored at the moment, which the
  // key check cannot see. Both refusals return before anything is written.
  auto rows = change.Rows("SELECT * FROM USERS WHERE USERNAME = ?", {Variant(user_name)});
  if (!rows->Eof()) return std::nullopt;
  try {
    rows->AddNew();
    const int32_t id = NextId(change.connection(), kTable, "ID_USER");
    rows->SetField("ID_USER", Variant(id));
    rows->SetField("USERNAME", Variant(user_name));
    rows->SetField("FIRSTNAME", TextOrNull(first_name));
    rows->SetField("LASTNAME", TextOrNull(last_name));
    rows->SetField("EMAIL", TextOrNull(email));
    rows->Update();
    // Runs after Update, when the row exists under `id`, and before Finish, so the user and the
    // keys are committed together or not at all.
    StoreUserNameKey(change.connection(), id);
    change.Finish(rows);
    return id;
  } catch (const std::exception&) {
    automation::RaiseNumbered(1510, "Corvalo users", "Corvalo is not able to add the user : " + std::string(user_name));
  }
}

NewName RenameUser(std::string_view connect_string, int32_t id, std::string_view user_name, const UserErrors& errors) {
  // An empty name is never stored, so it needs no key check. For other names the check uses a
  // connection of its own, closed before the rename opens another.
  if (!user_name.empty()) {
    auto connection = OpenDatabase(connect_string);
    const bool taken = NameKeyTaken(*connection, id, user_name);
    connection->Close();
    if (taken) return NewName::kTaken;
  }
  // This compares exact names only; the lookup by key is already done. The outcome kFree also
  // covers an empty name, for which nothing was stored.
  const NewName outcome =
      RenameAdminRow(connect_string, {kTable, "ID_USER", "USERNAME"}, id,
                     "SELECT * FROM USERS WHERE ID_USER = " + std::to_string(id) + " OR USERNAME = ?",
                     {Variant(user_name)}, user_name, [&] { RaiseNotStored(errors, 10, "username", user_name); });
  // The rename dropped the old keys (a trigger); until this lands the user
  // is compared by its exact name only.
  if (outcome == NewName::kFree && !user_name.empty()) {
    // A second transaction, because RenameAdminRow has already committed its own. A failure here
    // passes through as it is, not as the numbered username error, and the new name stays stored.
    AdminChange change(connect_string, kTable);
    StoreUserNameKey(change.connection(), id);
    change.Finish();
  }
  return outcome;
}

bool StoreUserDetail(std::string_view connect_string, int32_t id, UserDetail detail, std::string_view value,
                     const UserErrors& errors) {
  struct Column {
    const char* name;
    int offset;
    const char* what;
  };
  static constexpr Column kColumns[] = {
      {"LASTNAME", 15, "lastname"}, {"FIRSTNAME", 20, "firstname"}, {"EMAIL", 25, "email"}};
  // UserDetail's value is the index, so the order of kColumns must follow that enum; a new detail
  // needs its entry at the matching place.
  const Column& column = kColumns[static_cast<int>(detail)];
  AdminChange change(connect_string, kTable);
  auto rows = change.Rows("SELECT * FROM USERS WHERE ID_USER = " + std::to_string(id));
  // No such user: false, with nothing written. Errors raised before this point keep their own
  // numbers; only those from storing are mapped.
  if (rows->Eof()) return false;
  try {
    // An empty value clears the column to Null.
    rows->SetField(column.name, TextOrNull(value));
    rows->Update();
    // In the same transaction as the field, so a failure to store the keys also undoes the new
    // value.
    StoreUserNameKey(change.connection(), id);
    change.Finish(rows);
  } catch (const std::exception&) {
    RaiseNotStored(errors, column.offset, column.what, value);
  }
  return true;
}

// The number selects the row, and the result tells whether there was one to delete.
bool DeleteUserRow(std::string_view connect_string, int32_t id) {
  return DeleteFirstAdminRow(connect_string, kTable, "SELECT * FROM USERS WHERE ID_USER = " + std::to_string(id));
}

void DeleteEveryUser(std::string_view connect_string) {
  ExecuteAdminChange(connect_string, kTable, "DELETE FROM USERS");
}

}  // namespace corvalo::store
