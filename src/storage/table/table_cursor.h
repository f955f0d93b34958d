// TableCursor: the one interface of every ordered walk over table rows
// (memtables, table files, bounded and merged walks). Positions are internal
// keys in table order. A cursor is owned by one walker and used from one
// thread at a time; a new cursor is unpositioned until seek_to_first or seek.
// After an error the position is unspecified and the walker stops.
#pragma once

#include <memory>

#include "core/result.h"
#include "storage/table/table_error.h"
#include "storage/table/table_key.h"
#include "storage/table/table_row.h"
#include "storage/table/table_row_ref.h"

namespace morvex::storage::table {

class TableCursor {
 public:
  virtual ~TableCursor() = default;

  virtual Result<void, TableRuntimeError> seek_to_first() = 0;
  // Positions on the first row whose internal key is at or after `key` (any
  // bytes: a physical key or prefix seeks before all of its versions).
  virtual Result<void, TableRuntimeError> seek(KeySpan key) = 0;
  // Moves to the next row; does nothing when not positioned.
  virtual Result<void, TableRuntimeError> advance() = 0;
  // Borrowed until the next call that moves the cursor; null when unpositioned.
  virtual const TableRow* current() const = 0;
  // The same row lent in place; valid until the next call that moves the
  // cursor. Cursors over table files lend without building the row current()
  // answers, so walks that keep no row ask for this one.
  virtual const TableRowRef* current_ref() const {
    const TableRow* row = current();
    if (row == nullptr) return nullptr;
    lent_ = TableRowRef::of(*row);
    return &lent_;
  }
  virtual const TableInternalKeyBytes* current_key() const = 0;
  virtual bool is_valid() const = 0;

 protected:
  // The row current_ref last lent over current()'s row.
  mutable TableRowRef lent_;
};

using TableCursorPtr = std::unique_ptr<TableCursor>;

}  // namespace morvex::storage::table
