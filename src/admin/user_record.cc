/*
 * Changes one column of one USERS row through a writable recordset, then closes the connection.
 * Both functions clean the value, open the database, locate the row and update it, raising errors
 * numbered from the caller's base. The missing-user and name-in-use errors are raised outside the
 * try blocks, because AutomationError is a std::exception and the handlers would renumber it.
 */
#include "admin/user_record.h"

#include "admin/admin_text.h"
#include "automation/error.h"
#include "store/helper.h"

namespace corvalo::admin {
namespace {

using automation::Variant;

[[noreturn]] void Raise(const UserErrors& errors, int offset, std::string_view prefix, std::string_view value) {
  std::string text(prefix);
  text += value;
  automation::RaiseNumbered(errors.base + offset, errors.source, text);
}

[[noreturn]] void RaiseMissing(const UserErrors& errors, int32_t id) {
  Raise(errors, 0, "The user doesn't exist in the database : ", std::to_string(id));
}

}  // namespace

bool StoreUserName(const std::string& connect_string, int32_t id, std::string& value, const UserErrors& errors) {
  value = CleanText(value);
  auto connection = store::OpenDatabase(connect_string);
  // One query fetches the user's row and a row holding the name. For id 7 and a name held by user
  // 9 it yields two rows; if row 7 is gone it yields only 9, so the error is N + 5, not N. A lone
  // row 7 means the name is free or already the user's own.
  auto recordset = store::OpenWriteRecordset(
      *connection, "SELECT * FROM USERS WHERE ID_USER = " + std::to_string(id) + " OR USERNAME = ?", {Variant(value)});
  if (recordset->Eof()) RaiseMissing(errors, id);
  const int32_t found = recordset->Field("ID_USER").ToInt32();
  recordset->MoveNext();
  if (!recordset->Eof() || found != id) {
    Raise(errors, 5, "The username is allready used : ", value);
  }
  bool stored = false;
  try {
    if (!value.empty()) {
      // The check above moved past the single row, so the cursor must go back before SetField.
      recordset->MoveFirst();
      recordset->SetField("USERNAME", Variant(value));
      recordset->Update();
      stored = true;
    }
    store::CloseDatabase(connection, recordset);
  } catch (const std::exception&) {
    Raise(errors, 10, "Corvalo didn't manage to modify the username : ", value);
  }
  return stored;
}

void StoreUserColumn(const std::string& connect_string, int32_t id, UserColumn column, std::string& value,
                     const UserErrors& errors) {
  value = CleanText(value);
  auto connection = store::OpenDatabase(connect_string);
  auto recordset = store::OpenWriteRecordset(*connection, "SELECT * FROM USERS WHERE ID_USER = " + std::to_string(id));
  if (recordset->Eof()) RaiseMissing(errors, id);
  // These defaults serve kLastName. With base 1600 a failed e-mail write gives 1600 + 25 = 1625.
  const char* name = "LASTNAME";
  int offset = 15;
  const char* what = "lastname";
  if (column == UserColumn::kFirstName) {
    name = "FIRSTNAME", offset = 20, what = "firstname";
  } else if (column == UserColumn::kEmail) {
    name = "EMAIL", offset = 25, what = "email";
  }
  try {
    recordset->SetField(name, value.empty() ? Variant::Null() : Variant(value));
    recordset->Update();
    store::CloseDatabase(connection, recordset);
  } catch (const std::exception&) {
    Raise(errors, offset, std::string("Corvalo didn't manage to modify the ") + what + " : ", value);
  }
}

}  // namespace corvalo::admin
