// MemoryTableNewerRowsCursor: a walk, in key order, over the rows of one
// memtable that a handle can see and that were committed above a version.
// A comparison of two branches reads only what either wrote after their
// shared version, while a memtable may still hold the whole load before it:
// the rows placed in commit order reach the newer ones from the newest
// placement back, and only those are ordered by key. When the newer rows are
// a large share of the memtable, or rows were not placed in commit order,
// the cursor walks the key order and passes over the older rows instead.
//
// Holds the memtable's read lock for its whole life, as MemoryTableCursor.
#pragma once

#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/version.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_cursor.h"
#include "storage/table/table_memory.h"

namespace morvex::storage::table {

class MemoryTableNewerRowsCursor final : public TableCursor {
 public:
  // Takes the read lock of `state`; `limit` as the handle's visible_sequence_limit.
  MemoryTableNewerRowsCursor(SharedTableMemoryState state, std::optional<uint64_t> limit, core::CommitVersion above);
  MemoryTableNewerRowsCursor(const MutableTable& table, core::CommitVersion above)
      : MemoryTableNewerRowsCursor(table.state(), table.visible_sequence_limit(), above) {}
  MemoryTableNewerRowsCursor(const FrozenTable& table, core::CommitVersion above)
      : MemoryTableNewerRowsCursor(table.state(), table.visible_sequence_limit(), above) {}

  Result<void, TableRuntimeError> seek_to_first() override;
  Result<void, TableRuntimeError> seek(KeySpan key) override;
  Result<void, TableRuntimeError> advance() override;
  const TableRow* current() const override;
  const TableInternalKeyBytes* current_key() const override;
  bool is_valid() const override;

  // Whether the newer rows were found from the newest placements (true) or
  // by the walk in key order.
  bool reads_newest_placements() const { return collected_.has_value(); }
  // How many rows the cursor has looked at so far, newer or not.
  uint64_t examined() const { return examined_; }

 private:
  bool admits(const TableMemoryEntry& entry) const {
    return is_visible(entry, limit_) && entry.row.row().commit_version > above_;
  }
  // The newer rows in key order, when they are few and reached by placement.
  void collect_newest_placements();
  void settle(TableMemoryRows::const_iterator from);

  SharedTableMemoryState state_;  // declared before the guard: outlives it
  std::shared_lock<std::shared_mutex> guard_;
  std::optional<uint64_t> limit_;
  core::CommitVersion above_;
  const TableMemoryRows* rows_;
  uint64_t examined_ = 0;
  // Collected mode: the newer rows by key and the position among them.
  std::optional<std::vector<const TableMemoryEntry*>> collected_;
  size_t at_ = 0;
  // Walking mode: the position in the key order, rows_->end() when unpositioned.
  TableMemoryRows::const_iterator position_;
};

}  // namespace morvex::storage::table
