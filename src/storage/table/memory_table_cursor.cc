#include "storage/table/memory_table_cursor.h"

#include "storage/table/table_row_prefetch.h"

namespace morvex::storage::table {

namespace {

constexpr int kAhead = static_cast<int>(kRowPrefetchDistance);

// The entry's row and the node links that follow it, which the next step reads.
MORVEX_PREFETCH_INLINE void prefetch_entry(const TableMemoryEntry& entry) { prefetch_row_record(entry.row, 64); }

}  // namespace

MemoryTableCursor::MemoryTableCursor(SharedTableMemoryState state, std::optional<uint64_t> limit)
    : state_(std::move(state)), guard_(state_->lock), limit_(limit), rows_(&state_->data.rows),
      position_(rows_->end()) {}

void MemoryTableCursor::settle(TableMemoryRows::const_iterator from) {
  while (from != rows_->end() && !is_visible(*from, limit_)) ++from;
  position_ = from;
}

void MemoryTableCursor::restart_ahead() {
  ahead_gap_ = -kAhead / 2;
  halfway_gap_ = 0;
}

void MemoryTableCursor::step_ahead() {
  if (ahead_gap_ < 0) {
    if (++ahead_gap_ < 0) return;
    ahead_ = position_;
    halfway_ = position_;
    return;
  }
  if (ahead_gap_ > 0) --ahead_gap_;
  if (halfway_gap_ > 0) --halfway_gap_;
  if (ahead_gap_ == 0) ahead_ = position_;
  if (halfway_gap_ == 0) halfway_ = position_;
  // Two nodes a step until the distance is reached, one after that.
  for (int moved = 0; moved < 2 && ahead_gap_ < kAhead && ahead_ != rows_->end(); ++moved) {
    if (++ahead_ != rows_->end()) prefetch_entry(*ahead_);
    ++ahead_gap_;
  }
  for (int moved = 0; moved < 2 && halfway_gap_ < kAhead / 2 && halfway_ != rows_->end(); ++moved) {
    if (++halfway_ != rows_->end()) prefetch_row_bytes(halfway_->row);
    ++halfway_gap_;
  }
}

Result<void, TableRuntimeError> MemoryTableCursor::seek_to_first() {
  settle(rows_->begin());
  restart_ahead();
  return {};
}

Result<void, TableRuntimeError> MemoryTableCursor::seek(KeySpan key) {
  settle(rows_->lower_bound(key));
  restart_ahead();
  return {};
}

Result<void, TableRuntimeError> MemoryTableCursor::advance() {
  if (position_ == rows_->end()) return {};
  const auto before = position_;
  settle(std::next(position_));
  // Rows the limit hides were passed over as well: the run-ahead keeps its
  // distance only when each step is one node.
  if (std::next(before) == position_) {
    step_ahead();
  } else {
    restart_ahead();
  }
  return {};
}

const TableRow* MemoryTableCursor::current() const { return position_ == rows_->end() ? nullptr : &position_->row; }

const TableInternalKeyBytes* MemoryTableCursor::current_key() const {
  return position_ == rows_->end() ? nullptr : &position_->row.internal_key();
}

bool MemoryTableCursor::is_valid() const { return position_ != rows_->end(); }

}  // namespace morvex::storage::table
