// Numbers for new rows: one more than the highest a column ever held, so a
// removed row's number is never given again.
#ifndef CORVALO_STORE_SCHEMA_NEXT_ID_H_
#define CORVALO_STORE_SCHEMA_NEXT_ID_H_

#include <cstdint>
#include <string_view>

#include "db/connection.h"

namespace corvalo::store {

// Takes the next number of a table's number column: one more than the
// largest number it holds or ever held (its high-water mark in COUNTERS,
// which this raises), so a number is never given twice even after its row
// was deleted; 1 for a column never used. 32 bits (overflow error at the
// limit). Table and column are fixed names of the callers. Database failures
// pass through. Call it inside a db::WriteTransaction that locks `table` and
// insert the row before committing: outside one, two callers can be given
// the same number.
//
// Event numbers (CHAT.ID_CHAT) on PostgreSQL come from the sequence
// CHAT_ID_SEQ instead (store/schema/schema.h), so that saves of different rooms do
// not queue on one counter row; a number is never handed out twice there
// either, and one taken by a save that rolled back stays unused.
int32_t NextId(db::Connection& connection, std::string_view table, std::string_view column);

// The number NextId would take, without taking it.
int32_t PeekNextId(db::Connection& connection, std::string_view table, std::string_view column);

}  // namespace corvalo::store

#endif  // CORVALO_STORE_SCHEMA_NEXT_ID_H_
