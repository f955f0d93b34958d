#include "storage/table/memory_table_cursor.h"

namespace morvex::storage::table {

MemoryTableCursor::MemoryTableCursor(SharedTableMemoryState state, std::optional<uint64_t> limit)
    : state_(std::move(state)), guard_(state_->lock), limit_(limit), rows_(&state_->data.rows),
      position_(rows_->end()) {}

void MemoryTableCursor::settle(TableMemoryRows::const_iterator from) {
  while (from != rows_->end() && !is_visible(*from, limit_)) ++from;
  position_ = from;
}

Result<void, TableRuntimeError> MemoryTableCursor::seek_to_first() {
  settle(rows_->begin());
  return {};
}

Result<void, TableRuntimeError> MemoryTableCursor::seek(KeySpan key) {
  settle(rows_->lower_bound(key));
  return {};
}

Result<void, TableRuntimeError> MemoryTableCursor::advance() {
  if (position_ != rows_->end()) settle(std::next(position_));
  return {};
}

const TableRow* MemoryTableCursor::current() const { return position_ == rows_->end() ? nullptr : &position_->row; }

const TableInternalKeyBytes* MemoryTableCursor::current_key() const {
  return position_ == rows_->end() ? nullptr : &position_->row.internal_key();
}

bool MemoryTableCursor::is_valid() const { return position_ != rows_->end(); }

}  // namespace morvex::storage::table
