/*
 * Runs the admin statements in a fixed frame: open, work, close. Reads stream rows to a callback;
 * changes go through AdminChange, which begins its transaction on construction and keeps its work
 * only if Finish is reached. The delete, execute and rename helpers are built on it, so an early
 * return or an exception in them undoes the change.
 */
#include "store/admin/admin_statements.h"

#include "automation/error.h"
#include "db/change_listener.h"
#include "store/schema/database_routines.h"

namespace corvalo::store {

void ReadAdminRows(std::string_view connect_string, std::string_view sql, const AdminFailure& failure,
                   const std::function<void(db::Recordset&)>& each_row) {
  auto connection = OpenDatabase(connect_string);
  auto rows = OpenReadRecordset(*connection, sql);
  // Opening stays outside the try so that its own numbered errors get through. Inside, any
  // standard exception, one thrown by `each_row` included, becomes `failure`.
  try {
    for (; !rows->Eof(); rows->MoveNext()) each_row(*rows);
    CloseDatabase(connection, rows);
  } catch (const std::exception&) {
    automation::RaiseNumbered(failure.number, failure.source, failure.text);
  }
}

AdminChange::AdminChange(std::string_view connect_string, std::string_view table)
    : connection_(OpenDatabase(connect_string)) {
  // Begun in the body, once `connection_` is open.
  transaction_.emplace(*connection_, std::initializer_list<std::string_view>{table});
}

std::unique_ptr<db::Recordset> AdminChange::Rows(std::string_view sql, const db::Params& params) {
  return OpenWriteRecordset(*connection_, sql, params);
}

// The order matters: the recordset closes before the commit, and the change is announced only
// after it, so whoever reloads on the notice finds the new data.
void AdminChange::Finish(std::unique_ptr<db::Recordset>& rows) {
  if (rows) rows->Close();
  transaction_->Commit();
  // What this host holds of rooms and sessions may be what the change undid.
  db::ChangeListener::NoteChange(std::nullopt);
  CloseDatabase(connection_, rows);
}

void AdminChange::Finish() {
  std::unique_ptr<db::Recordset> none;
  Finish(none);
}

bool DeleteFirstAdminRow(std::string_view connect_string, std::string_view table, std::string_view sql) {
  AdminChange change(connect_string, table);
  auto rows = change.Rows(sql);
  const bool found = !rows->Eof();
  if (found) rows->Delete();
  change.Finish(rows);
  return found;
}

void ExecuteAdminChange(std::string_view connect_string, std::string_view table, std::string_view sql) {
  AdminChange change(connect_string, table);
  change.connection().Execute(sql);
  change.Finish();
}

NewName RenameAdminRow(std::string_view connect_string, const NamedTable& named, int32_t id, std::string_view sql,
                       const db::Params& params, std::string_view name, const std::function<void()>& not_stored) {
  AdminChange change(connect_string, named.table);
  auto rows = change.Rows(sql, params);
  // No row means neither the id nor the name exists. Otherwise the name is free only if the sole
  // row is `id`: for id 3, rows {3} give kFree, while {3, 5} or {5} alone give kTaken.
  if (rows->Eof()) return NewName::kNoRow;
  const int32_t found = rows->Field(named.key_column).ToInt32();
  rows->MoveNext();
  if (!rows->Eof() || found != id) return NewName::kTaken;
  try {
    if (!name.empty()) {
      // The check above moved past the only row, so the cursor must go back before the field is
      // set.
      rows->MoveFirst();
      rows->SetField(named.name_column, automation::Variant(name));
      rows->Update();
    }
    change.Finish(rows);
  } catch (const std::exception&) {
    // Must raise: if it returned, the function would go on to report kFree for a name that was not
    // stored.
    not_stored();
  }
  return NewName::kFree;
}

}  // namespace corvalo::store
