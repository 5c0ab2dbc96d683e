// The write the actions share: one column of the row a query selects.
#ifndef CORVALO_CORE_ROW_UPDATE_H_
#define CORVALO_CORE_ROW_UPDATE_H_

#include <string_view>

#include "automation/variant.h"
#include "db/connection.h"

namespace corvalo::core {

// Opens a write-mode recordset on `sql` and, when it holds a row, sets
// `column` of the first one to `value` and stores it. Returns whether there
// was a row; a missing row changes nothing. Database failures pass through.
bool SetFirstRowField(db::Connection& connection, std::string_view sql, std::string_view column,
                      const automation::Variant& value);

}  // namespace corvalo::core

#endif  // CORVALO_CORE_ROW_UPDATE_H_
