/*
 * Changes a row in place through an updatable recordset; further rows of the result stay as they
 * are.
 */
#include "core/row_update.h"

#include "db/recordset.h"

namespace corvalo::core {

bool SetFirstRowField(db::Connection& connection, std::string_view sql, std::string_view column,
                      const automation::Variant& value) {
  db::Recordset rs;
  rs.Open(connection, sql, db::CursorType::kKeyset, db::LockType::kOptimistic);
  // Without a row there is nothing to set a field on.
  if (rs.Eof()) return false;
  rs.SetField(column, value);
  rs.Update();
  return true;
}

}  // namespace corvalo::core
