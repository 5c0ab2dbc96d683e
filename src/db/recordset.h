// Recordset: the rows of a query, in one of three modes.
//
//   kStatic (read)         all rows are read at Open; RecordCount is the true
//                          count and paging works.
//   kForwardOnly           rows are read one at a time as the caller moves
//                          forward; only Eof, MoveNext and field reads.
//   kKeyset (write)        on a single-table source ("SELECT cols FROM T
//                          [WHERE ...] [ORDER BY ...]"). No row is read until
//                          one is asked for (Eof, a move, a field read), so
//                          AddNew on "SELECT * FROM CHAT" costs no table scan.
//                          AddNew/Update insert; field writes on the current
//                          row then Update change it; Delete removes it. The
//                          row is found again by the table's primary key (all
//                          its columns when it has none); when it is gone or
//                          changed the update fails (optimistic locking).
//
// In write mode a source that leaves out key columns reads them too, unseen.
// Moving, AddNew and Update store pending field writes; Close drops them; a
// failed Update drops them too. After AddNew+Update the new row is current;
// a recordset that had read no row then holds only the rows it added. An
// update finds its row by the key and by the values that were read of the
// columns it writes, so another writer's change of those columns makes it
// fail. Delete during AddNew abandons the new row.
//
// Fields are found by column name without regard to case. Values come back
// normalised whichever engine answered: integers as Int32 (Double beyond 32
// bits), texts as Text, dates and times as Date, SQL NULL as Null.
//
// Every failure is a DbError with the engine's message; a failed write
// changes nothing.
#ifndef CORVALO_DB_RECORDSET_H_
#define CORVALO_DB_RECORDSET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "automation/variant.h"
#include "db/connection.h"

namespace corvalo::db {

enum class CursorType { kForwardOnly = 0, kKeyset = 1, kStatic = 3 };
enum class LockType { kReadOnly = 1, kOptimistic = 3 };

class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // Opens `source` on `connection`, which must stay open while the recordset
  // is. kKeyset requires kOptimistic and a single-table source; the other
  // cursors require kReadOnly.
  void Open(Connection& connection, std::string_view source, CursorType cursor, LockType lock = LockType::kReadOnly,
            const Params& params = {});
  bool IsOpen() const;

  // True when there is no current row (at once for an empty result).
  bool Eof();
  void MoveNext();
  void MoveFirst();         // not on kForwardOnly
  void Move(int32_t rows);  // rows forward from the current row

  // kStatic and kKeyset: the number of rows. kForwardOnly: -1.
  int32_t RecordCount();

  // Paging (kStatic). PageSize defaults to 10; PageCount is
  // ceil(RecordCount / PageSize); setting AbsolutePage moves to the first row
  // of that page (1-based), past the end gives Eof. AbsolutePage reads -3
  // with no current row; both read -1 on kForwardOnly.
  int32_t PageSize() const;
  void SetPageSize(int32_t rows);
  int32_t PageCount();
  int32_t AbsolutePage();
  void SetAbsolutePage(int32_t page);

  // The current row's value of a column; DbError for an unknown column or
  // when there is no current row.
  automation::Variant Field(std::string_view name);
  // The value of the column at a position (0-based), as the first field of
  // an aggregate query.
  automation::Variant Field(size_t index);
  size_t FieldCount();
  std::string FieldName(size_t index);

  // kKeyset only.
  void SetField(std::string_view name, const automation::Variant& value);
  void AddNew();
  void Update();
  void Delete();

  void Close();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvalo::db

#endif  // CORVALO_DB_RECORDSET_H_
