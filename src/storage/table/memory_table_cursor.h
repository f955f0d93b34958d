// MemoryTableCursor: a walk over one memtable's rows that a handle can see.
// It holds the memtable's read lock for its whole life, so inserts into that
// memtable wait until the cursor is dropped; the skiplist cannot change under
// it, which is why it may keep its position as a skiplist iterator.
//
// The nodes lie in the arena in write order, so a walk in key order visits
// them out of order; two iterators run ahead of the position to fetch the
// node some rows ahead and the row bytes of the node half way there. They
// start only once a walk has gone a few rows past its seek, so a short seek
// (a point read, one node's edges) walks no node it does not read.
#pragma once

#include <optional>
#include <shared_mutex>

#include "storage/table/mutable_table.h"
#include "storage/table/table_cursor.h"
#include "storage/table/table_memory.h"

namespace morvex::storage::table {

class MemoryTableCursor final : public TableCursor {
 public:
  // Takes the read lock of `state`; `limit` as the handle's visible_sequence_limit.
  MemoryTableCursor(SharedTableMemoryState state, std::optional<uint64_t> limit);
  explicit MemoryTableCursor(const MutableTable& table)
      : MemoryTableCursor(table.state(), table.visible_sequence_limit()) {}
  explicit MemoryTableCursor(const FrozenTable& table)
      : MemoryTableCursor(table.state(), table.visible_sequence_limit()) {}

  Result<void, TableRuntimeError> seek_to_first() override;
  Result<void, TableRuntimeError> seek(KeySpan key) override;
  Result<void, TableRuntimeError> advance() override;
  const TableRow* current() const override;
  const TableInternalKeyBytes* current_key() const override;
  bool is_valid() const override;

 private:
  void settle(TableMemoryRows::const_iterator from);
  // Restarts the run-ahead iterators at a fresh position, or moves them
  // after a step of one node.
  void restart_ahead();
  void step_ahead();

  SharedTableMemoryState state_;  // declared before the guard: outlives it
  std::shared_lock<std::shared_mutex> guard_;
  std::optional<uint64_t> limit_;
  const TableMemoryRows* rows_;
  TableMemoryRows::const_iterator position_;  // rows_->end() when unpositioned
  // Up to kAhead and kAhead / 2 nodes past position_ (the gaps, or fewer at
  // the end), counting nodes the limit hides: they only say what to fetch.
  // A negative ahead_gap_ counts the steps still to go before they start.
  TableMemoryRows::const_iterator ahead_;
  TableMemoryRows::const_iterator halfway_;
  int ahead_gap_ = 0;
  int halfway_gap_ = 0;
};

}  // namespace morvex::storage::table
