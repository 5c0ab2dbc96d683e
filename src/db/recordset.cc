#include "db/recordset.h"
#include "automation/member_table.h"

#include <soci/soci.h>
#include <algorithm>
#include <cctype>
#include <optional>

#include "automation/error.h"
#include "db/db_error.h"
#include "db/dialect.h"
#include "db/query_run.h"
#include "db/session_pool.h"
#include "db/table_catalog.h"
#include "db/value_conversion.h"

namespace corvalo::db {

using automation::Variant;

namespace {

bool SameName(std::string_view a, std::string_view b) { return automation::EqualsIgnoringCase(a, b); }

}  // namespace

class Recordset::Impl {
 public:
  enum class Edit { kNone, kChange, kAdd };

  Connection* connection = nullptr;
  std::shared_ptr<SessionPool> pool;
  CursorType cursor = CursorType::kForwardOnly;
  std::string source;
  std::string query;  // what runs: the source, plus key columns it does not read
  Params params;

  std::unique_ptr<QueryRun> run;   // forward-only: the statement being read
  std::vector<std::string> names;  // empty until known; the hidden key columns last
  size_t hidden = 0;               // key columns read only to find rows again
  size_t query_hidden = 0;         // how many of them the query adds
  std::vector<Variant> cells;      // row_count rows of names.size() values
  std::vector<bool> deleted;       // keyset: rows removed by Delete
  size_t row_count = 0;
  int64_t position = 0;  // the current row; out of [0, row_count) is Eof
  bool loaded = false;   // the query has run
  int32_t page_size = 10;

  // Keyset only.
  std::optional<SingleTableSource> table_source;
  std::shared_ptr<const TableShape> shape;
  bool shape_reread = false;
  Edit edit = Edit::kNone;
  std::vector<Variant> edit_values;
  std::vector<bool> edit_set;

  size_t width() const { return names.size(); }
  size_t visible() { return Names().size() - hidden; }
  bool keyset() const { return cursor == CursorType::kKeyset; }

  template <typename Action>
  auto Db(Action&& action) -> decltype(action()) {
    if (!connection->IsOpen()) throw DbError("the recordset's connection has been closed");
    return Guarded(*connection, std::forward<Action>(action));
  }

  // Runs the source and keeps its rows: all of them, or for forward-only
  // only the first.
  void Load() {
    Db([&] {
      run = connection->Run(query, params);
      names = run->column_names();
      hidden = query_hidden;
      cells.clear();
      row_count = 0;
      if (cursor == CursorType::kForwardOnly) {
        cells.resize(width());
        if (run->Next(cells.data())) {
          row_count = 1;
        } else {
          run.reset();
        }
      } else {
        std::vector<Variant> row(width());
        while (run->Next(row.data())) {
          for (Variant& value : row) cells.push_back(std::move(value));
          ++row_count;
        }
        run.reset();
        deleted.assign(row_count, false);
      }
    });
    position = 0;
    loaded = true;
  }

  void EnsureLoaded() {
    if (!loaded) Load();
  }

  const TableShape& Shape() {
    if (shape == nullptr) {
      shape = Db([&] { return pool->catalog().Lookup(*connection, table_source->table); });
    }
    return *shape;
  }

  // The table's shape read again, once per recordset: it was found out of
  // step with the table (another host's upgrade added a column).
  bool ReadShapeAgain() {
    if (shape_reread) return false;
    shape_reread = true;
    pool->catalog().Forget(table_source->table);
    shape.reset();
    Shape();
    return true;
  }

  // The column's position in the table, reading the shape again when the
  // cached one does not have it; npos when the table does not either.
  size_t FindInTable(std::string_view column) {
    size_t at = Shape().Find(column);
    if (at == std::string::npos && ReadShapeAgain()) at = Shape().Find(column);
    return at;
  }

  // Runs a write built from the table's shape. When it fails the shape may
  // be what is wrong, so the next recordset reads it again.
  long long ShapedWrite(const std::string& sql, const Params& values) {
    try {
      return Db([&] { return connection->Execute(sql, values); });
    } catch (const DbError&) {
      pool->catalog().Forget(table_source->table);
      throw;
    }
  }

  // The column names, without running the query when the source lists them.
  const std::vector<std::string>& Names() {
    if (names.empty()) {
      if (!loaded && keyset() && table_source->all_columns) {
        names = Shape().columns;
      } else if (!loaded && keyset() && !table_source->columns.empty()) {
        names = table_source->columns;
        hidden = 0;
      } else {
        EnsureLoaded();
      }
    }
    return names;
  }

  size_t Column(std::string_view name) {
    const std::vector<std::string>& all = Names();
    for (size_t i = 0; i + hidden < all.size(); ++i) {
      if (SameName(all[i], name)) return i;
    }
    throw DbError("no column " + std::string(name) + " in the recordset");
  }

  bool HasRow() {
    if (edit == Edit::kAdd) return true;
    EnsureLoaded();
    return position >= 0 && static_cast<size_t>(position) < row_count;
  }

  size_t CurrentRow() {
    if (!HasRow()) throw DbError("there is no current row");
    const auto row = static_cast<size_t>(position);
    if (keyset() && deleted[row]) throw DbError("the current row has been deleted");
    return row;
  }

  const Variant& Original(size_t row, size_t column) const { return cells[row * width() + column]; }

  void RequireKeyset(const char* what) const {
    if (!keyset()) throw DbError(std::string(what) + " needs a write-mode (keyset) recordset");
  }

  // Moves by `rows` over the kept rows, stepping past deleted ones.
  void Step(int64_t rows) {
    EnsureLoaded();
    position += rows;
    const auto count = static_cast<int64_t>(row_count);
    while (position >= 0 && position < count && deleted[static_cast<size_t>(position)]) {
      position += rows < 0 ? -1 : 1;
    }
    if (position < 0) position = -1;
    if (position > count) position = count;
  }

  // Checks the table and the listed columns against the catalog (cached, so
  // no statement runs after the first time) and makes the query also read
  // the key columns the source leaves out, so a row can be found again.
  void AddKeyColumns() {
    const SingleTableSource& parsed = *table_source;
    Shape();
    if (parsed.all_columns) return;
    for (const std::string& column : parsed.columns) {
      if (FindInTable(column) == std::string::npos) {
        throw DbError("no column " + column + " in table " + parsed.table);
      }
    }
    const TableShape& table = Shape();
    std::string extra;
    for (size_t key_column : table.key) {
      bool listed = false;
      for (const std::string& column : parsed.columns) listed = listed || SameName(column, table.columns[key_column]);
      if (listed) continue;
      extra += ", ";
      extra += QuoteIdentifier(table.columns[key_column]);
      ++query_hidden;
    }
    if (query_hidden == 0) return;
    query = source.substr(0, parsed.from_offset);
    while (!query.empty() && std::isspace(static_cast<unsigned char>(query.back())) != 0) query.pop_back();
    query += extra;
    query += ' ';
    query += source.substr(parsed.from_offset);
  }

  // Pending changes are stored before the cursor leaves their row.
  void SaveEdits() {
    if (edit == Edit::kAdd) Insert();
    if (edit == Edit::kChange) Change();
  }

  void DiscardEdits() {
    edit = Edit::kNone;
    edit_values.clear();
    edit_set.clear();
  }

  // The table column of each recordset column, or DbError for one that is
  // not a column of the table.
  const std::string& TableColumn(size_t column) {
    const size_t at = FindInTable(Names()[column]);
    if (at == std::string::npos) {
      throw DbError("column " + Names()[column] + " is not a column of " + table_source->table);
    }
    return shape->columns[at];
  }

  // "col = ?" with the original value, or "col IS NULL", for the WHERE that
  // finds the row again as it was read.
  void AddCondition(std::string& where, Params& values, size_t row, size_t column) {
    where += where.empty() ? " WHERE " : " AND ";
    where += QuoteIdentifier(TableColumn(column));
    const Variant& original = Original(row, column);
    if (original.IsNull()) {
      where += " IS NULL";
    } else {
      where += " = ?";
      values.push_back(original);
    }
  }

  // The WHERE that finds `row` by the table's key (all columns without one).
  std::string KeyCondition(Params& values, size_t row) {
    std::string where;
    const TableShape& table = Shape();
    for (size_t key_column : table.key) {
      size_t column = std::string::npos;
      for (size_t i = 0; i < width() && column == std::string::npos; ++i) {
        if (SameName(names[i], table.columns[key_column])) column = i;
      }
      if (column == std::string::npos) {
        throw DbError("the recordset does not read " + table.columns[key_column] + ", which identifies rows of " +
                      table_source->table);
      }
      AddCondition(where, values, row, column);
    }
    return where;
  }

  void Insert() {
    std::string columns;
    std::string placeholders;
    Params values;
    for (size_t i = 0; i < width(); ++i) {
      if (!edit_set[i]) continue;
      if (!columns.empty()) {
        columns += ", ";
        placeholders += ", ";
      }
      columns += QuoteIdentifier(TableColumn(i));
      placeholders += "?";
      values.push_back(edit_values[i]);
    }
    const std::string sql =
        columns.empty() ? "INSERT INTO " + table_source->table + " DEFAULT VALUES"
                        : "INSERT INTO " + table_source->table + " (" + columns + ") VALUES (" + placeholders + ")";
    std::vector<Variant> row = std::move(edit_values);
    DiscardEdits();
    ShapedWrite(sql, values);
    // The new row becomes the current one. A recordset that has read nothing
    // does not read the table now: it holds the rows it added.
    if (!loaded) {
      cells.clear();
      deleted.clear();
      row_count = 0;
      loaded = true;
    }
    for (Variant& value : row) cells.push_back(std::move(value));
    deleted.push_back(false);
    position = static_cast<int64_t>(row_count++);
  }

  void Change() {
    const size_t row = CurrentRow();
    std::string set;
    Params values;
    for (size_t i = 0; i < width(); ++i) {
      if (!edit_set[i]) continue;
      set += set.empty() ? " SET " : ", ";
      set += QuoteIdentifier(TableColumn(i));
      set += " = ?";
      values.push_back(edit_values[i]);
    }
    if (set.empty()) {
      DiscardEdits();
      return;
    }
    // Optimistic lock: the row must still have its key and, in the columns
    // being written, the values it was read with.
    std::string where = KeyCondition(values, row);
    for (size_t i = 0; i < width(); ++i) {
      if (edit_set[i]) AddCondition(where, values, row, i);
    }
    std::vector<Variant> changed = std::move(edit_values);
    std::vector<bool> which = std::move(edit_set);
    DiscardEdits();
    const std::string sql = "UPDATE " + table_source->table + set + where;
    const long long count = ShapedWrite(sql, values);
    if (count == 0) throw DbError("the row was changed or deleted since it was read");
    for (size_t i = 0; i < width(); ++i) {
      if (which[i]) cells[row * width() + i] = std::move(changed[i]);
    }
  }
};

Recordset::Recordset() = default;
Recordset::~Recordset() = default;

void Recordset::Open(Connection& connection, std::string_view source, CursorType cursor, LockType lock,
                     const Params& params) {
  if (IsOpen()) throw DbError("the recordset is already open");
  if (!connection.IsOpen()) throw DbError("the connection is not open");
  if ((cursor == CursorType::kKeyset) != (lock == LockType::kOptimistic)) {
    throw DbError("a keyset cursor goes with optimistic locking, and only it");
  }
  auto impl = std::make_unique<Impl>();
  impl->connection = &connection;
  impl->pool = connection.pool_;
  impl->cursor = cursor;
  impl->source = std::string(source);
  impl->query = impl->source;
  impl->params = params;
  if (cursor == CursorType::kKeyset) {
    impl->table_source = ParseSingleTableSource(source);
    if (!impl->table_source) throw DbError("a write-mode recordset reads a single table");
    impl->AddKeyColumns();
  } else {
    impl->Load();
  }
  impl_ = std::move(impl);
}

bool Recordset::IsOpen() const { return impl_ != nullptr; }

bool Recordset::Eof() {
  if (!impl_) throw DbError("the recordset is not open");
  return !impl_->HasRow();
}

void Recordset::MoveNext() {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  rs.SaveEdits();
  if (!rs.HasRow()) throw DbError("there is no current row to move from");
  if (rs.cursor != CursorType::kForwardOnly) {
    rs.Step(1);
    return;
  }
  rs.Db([&] {
    if (!rs.run || !rs.run->Next(rs.cells.data())) {
      rs.row_count = 0;
      rs.run.reset();
    }
  });
}

void Recordset::MoveFirst() {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  if (rs.cursor == CursorType::kForwardOnly) throw DbError("a forward-only recordset cannot move back");
  rs.SaveEdits();
  rs.EnsureLoaded();
  rs.position = 0;
  rs.Step(0);  // past deleted rows
}

void Recordset::Move(int32_t rows) {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  if (rs.cursor != CursorType::kForwardOnly) {
    rs.SaveEdits();
    rs.Step(rows);
    return;
  }
  if (rows < 0) throw DbError("a forward-only recordset cannot move back");
  for (int32_t i = 0; i < rows && !Eof(); ++i) MoveNext();
}

int32_t Recordset::RecordCount() {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  if (rs.cursor == CursorType::kForwardOnly) return -1;
  rs.EnsureLoaded();
  size_t live = 0;
  for (size_t i = 0; i < rs.row_count; ++i) live += rs.deleted[i] ? 0u : 1u;
  return static_cast<int32_t>(live);
}

int32_t Recordset::PageSize() const { return impl_ ? impl_->page_size : 10; }

void Recordset::SetPageSize(int32_t rows) {
  if (!impl_) throw DbError("the recordset is not open");
  if (rows < 1) throw DbError("a page holds at least one row");
  impl_->page_size = rows;
}

int32_t Recordset::PageCount() {
  const int32_t count = RecordCount();
  if (count < 0) return -1;
  return (count + impl_->page_size - 1) / impl_->page_size;
}

int32_t Recordset::AbsolutePage() {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  if (rs.cursor == CursorType::kForwardOnly) return -1;
  if (!rs.HasRow() || rs.edit == Impl::Edit::kAdd) return -3;  // no current row
  return static_cast<int32_t>(rs.position / rs.page_size) + 1;
}

void Recordset::SetAbsolutePage(int32_t page) {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  if (rs.cursor == CursorType::kForwardOnly) throw DbError("a forward-only recordset has no pages");
  if (page < 1) throw DbError("pages are counted from 1");
  rs.SaveEdits();
  rs.EnsureLoaded();
  const int64_t first = (static_cast<int64_t>(page) - 1) * rs.page_size;
  rs.position = std::min(first, static_cast<int64_t>(rs.row_count));
}

Variant Recordset::Field(std::string_view name) {
  if (!impl_) throw DbError("the recordset is not open");
  return Field(impl_->Column(name));
}

Variant Recordset::Field(size_t index) {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  if (index >= rs.visible()) throw DbError("no column " + std::to_string(index) + " in the recordset");
  if (rs.edit != Impl::Edit::kNone && rs.edit_set[index]) return rs.edit_values[index];
  if (rs.edit == Impl::Edit::kAdd) return Variant::Null();
  return rs.Original(rs.CurrentRow(), index);
}

size_t Recordset::FieldCount() {
  if (!impl_) throw DbError("the recordset is not open");
  return impl_->visible();
}

std::string Recordset::FieldName(size_t index) {
  if (!impl_) throw DbError("the recordset is not open");
  if (index >= impl_->visible()) throw DbError("no column " + std::to_string(index) + " in the recordset");
  return impl_->names[index];
}

void Recordset::SetField(std::string_view name, const Variant& value) {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  rs.RequireKeyset("writing a field");
  if (value.IsObject()) {
    automation::RaiseRuntime(automation::kTypeMismatch, "Corvalo Data Access", "a field cannot hold an object");
  }
  const size_t column = rs.Column(name);
  if (rs.edit == Impl::Edit::kNone) {
    rs.CurrentRow();
    rs.edit = Impl::Edit::kChange;
    rs.edit_values.assign(rs.width(), Variant::Null());
    rs.edit_set.assign(rs.width(), false);
  }
  rs.edit_values[column] = StoredForm(value);
  rs.edit_set[column] = true;
}

void Recordset::AddNew() {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  rs.RequireKeyset("AddNew");
  rs.SaveEdits();
  rs.Shape();
  rs.edit = Impl::Edit::kAdd;
  rs.edit_values.assign(rs.Names().size(), Variant::Null());
  rs.edit_set.assign(rs.width(), false);
}

void Recordset::Update() {
  if (!impl_) throw DbError("the recordset is not open");
  impl_->RequireKeyset("Update");
  impl_->SaveEdits();
}

void Recordset::Delete() {
  if (!impl_) throw DbError("the recordset is not open");
  Impl& rs = *impl_;
  rs.RequireKeyset("Delete");
  if (rs.edit == Impl::Edit::kAdd) {  // the row being added was never stored
    rs.DiscardEdits();
    return;
  }
  rs.DiscardEdits();
  const size_t row = rs.CurrentRow();
  Params values;
  const std::string sql = "DELETE FROM " + rs.table_source->table + rs.KeyCondition(values, row);
  const long long count = rs.ShapedWrite(sql, values);
  if (count == 0) throw DbError("the row was changed or deleted since it was read");
  rs.deleted[row] = true;
}

void Recordset::Close() { impl_.reset(); }

}  // namespace corvalo::db
