// How the administration model's statements run, for store/admin/admin_*.cc.
//
// Every call of the model works on a connection of its own: OpenDatabase
// (error 1100) at the start, CloseDatabase (1115) before it returns, and on
// an error the connection is given back with whatever it had not committed
// rolled back. Every change runs in one write transaction that locks the one
// table it changes, so what it checks and what it writes see no other writer
// in between; a transaction that cannot begin or commit passes its database
// failure through unless the caller maps it (see AdminChange::Finish).
#ifndef CORVALO_STORE_ADMIN_ADMIN_STATEMENTS_H_
#define CORVALO_STORE_ADMIN_ADMIN_STATEMENTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/recordset.h"

namespace corvalo::store {

// A numbered error of the model: number, source, description.
struct AdminFailure {
  int number;
  const char* source;
  const char* text;
};

// Reads the rows of the read-only `sql`, calling `each_row` on every one.
// 1105 (with the SQL) when the query cannot be opened; `failure` when a row
// cannot be read or the connection cannot be closed.
void ReadAdminRows(std::string_view connect_string, std::string_view sql, const AdminFailure& failure,
                   const std::function<void(db::Recordset&)>& each_row);

// One change: a connection of its own with a write transaction on `table`
// (a fixed, plain name), taken at construction (1100, or the database
// failure of BEGIN). Leaving the scope without Finish rolls back and closes.
class AdminChange {
 public:
  AdminChange(std::string_view connect_string, std::string_view table);
  AdminChange(const AdminChange&) = delete;
  AdminChange& operator=(const AdminChange&) = delete;

  db::Connection& connection() { return *connection_; }

  // A write recordset on `sql` over this change's table (1110 with the SQL).
  std::unique_ptr<db::Recordset> Rows(std::string_view sql, const db::Params& params = {});

  // Closes `rows` (may be null), commits, then closes the connection
  // (1115). A failed commit passes its database failure through.
  void Finish(std::unique_ptr<db::Recordset>& rows);
  void Finish();

 private:
  std::unique_ptr<db::Connection> connection_;
  std::optional<db::WriteTransaction> transaction_;  // ends before the connection closes
};

// Deletes the first row of the write recordset `sql` over `table`, when
// there is one; true when a row was deleted. Database failures of the
// delete pass through.
bool DeleteFirstAdminRow(std::string_view connect_string, std::string_view table, std::string_view sql);

// Runs the statement `sql` that changes `table`, in a change of its own.
// Its database failure passes through.
void ExecuteAdminChange(std::string_view connect_string, std::string_view table, std::string_view sql);

// What renaming a row found: whether the new name was free.
enum class NewName {
  kFree,   // only the row itself has the name, or no row does: stored
  kNoRow,  // neither the row nor any row of that name: nothing written
  kTaken,  // another row has the name: nothing written
};

// A table whose rows have a number and a name that must stay unique.
struct NamedTable {
  const char* table;
  const char* key_column;
  const char* name_column;
};

// Gives row `id` of `named` the name `name`, in a change of its own.
// `sql` is a write recordset over that row and every row whose name matches
// `name` (bound in `params`). On kFree the name is stored, an empty one
// excepted; when that store fails `not_stored` is called, which raises.
NewName RenameAdminRow(std::string_view connect_string, const NamedTable& named, int32_t id, std::string_view sql,
                       const db::Params& params, std::string_view name, const std::function<void()>& not_stored);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_ADMIN_ADMIN_STATEMENTS_H_
