/*
 * Writes a user's row of name keys, either from names the caller passes or from those stored in
 * USERS; the second overload only loads the names and hands them to the first.
 */
#include "store/schema/user_name_key.h"

#include <string>

#include "db/recordset.h"
#include "store/schema/display_name.h"
#include "store/schema/name_key.h"

namespace corvalo::store {

using automation::Variant;

void StoreUserNameKey(db::Connection& connection, int32_t id_user, std::string_view user_name,
                      std::optional<std::string_view> first_name, std::optional<std::string_view> last_name) {
  // Deleting first makes the insert work whether or not a row exists; the caller's transaction is
  // what keeps the pair together.
  connection.Execute("DELETE FROM USER_NAME_KEY WHERE ID_USER = ?", {Variant(id_user)});
  connection.Execute(
      "INSERT INTO USER_NAME_KEY (ID_USER, NAME_KEY, SHOWN_KEY) VALUES (?, ?, ?)",
      {Variant(id_user), Variant(NameKey(user_name)), Variant(NameKey(DisplayName(user_name, first_name, last_name)))});
}

void StoreUserNameKey(db::Connection& connection, int32_t id_user) {
  std::string user_name;
  std::optional<std::string> first_name, last_name;
  {
    auto row =
        connection.Query("SELECT USERNAME, FIRSTNAME, LASTNAME FROM USERS WHERE ID_USER = ?", {Variant(id_user)});
    if (row->Eof()) return;
    user_name = row->Field(size_t{0}).ToText();
    // A null column stays nullopt, distinct from an empty name.
    if (!row->Field(size_t{1}).IsNull()) first_name = row->Field(size_t{1}).ToText();
    if (!row->Field(size_t{2}).IsNull()) last_name = row->Field(size_t{2}).ToText();
  }
  // The views point into the strings above, which outlive the call.
  auto view = [](const std::optional<std::string>& name) {
    return name ? std::optional<std::string_view>(*name) : std::nullopt;
  };
  StoreUserNameKey(connection, id_user, user_name, view(first_name), view(last_name));
}

}  // namespace corvalo::store
