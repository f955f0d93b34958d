#include "storage/table/bounded_table_cursor.h"

namespace morvex::storage::table {

Result<void, TableRuntimeError> BoundedTableCursor::seek_to_first() {
  if (auto lower = bounds_.lower_seek_key()) {
    MORVEX_TRY(inner_->seek(*lower));
  } else {
    MORVEX_TRY(inner_->seek_to_first());
  }
  active_ = true;
  return settle();
}

Result<void, TableRuntimeError> BoundedTableCursor::seek(KeySpan key) {
  MORVEX_TRY(inner_->seek(key));
  active_ = true;
  return settle();
}

Result<void, TableRuntimeError> BoundedTableCursor::advance() {
  if (!active_) return {};
  MORVEX_TRY(inner_->advance());
  return settle();
}

Result<void, TableRuntimeError> BoundedTableCursor::settle() {
  while (const TableInternalKeyBytes* key = inner_->current_key()) {
    if (bounds_.contains_key(*key)) break;
    if (bounds_.is_past_upper_bound(*key)) {
      active_ = false;
      return {};
    }
    MORVEX_TRY(inner_->advance());
  }
  if (inner_->current() == nullptr) active_ = false;
  return {};
}

const TableRow* BoundedTableCursor::current() const {
  if (!active_) return nullptr;
  const TableRow* row = inner_->current();
  return row != nullptr && bounds_.contains_key(row->internal_key()) ? row : nullptr;
}

const TableInternalKeyBytes* BoundedTableCursor::current_key() const {
  const TableRow* row = current();
  return row ? &row->internal_key() : nullptr;
}

}  // namespace morvex::storage::table
