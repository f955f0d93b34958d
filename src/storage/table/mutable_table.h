// The memtables: MutableTable, a handle on a memtable (the live table that
// receives a branch's commits, or a read view captured from it), and
// FrozenTable, a sealed memtable waiting for the flush. Rows are moved into the
// memtable's arena on insert and lent, never copied, on capture, freeze and
// snapshot; a lent row keeps the whole memtable alive.
//
// Threads: one writer (the branch state, one batch at a time) inserts and
// rolls back; any number of threads read through handles, views, frozen
// tables and memory cursors at once. The TableMemoryState lock guards the
// shared data; views and frozen tables answer their facts without locking.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/table/table_error.h"
#include "storage/table/table_memory.h"

namespace morvex::storage::table {

class MutableTable {
 public:
  // A new, empty live table.
  MutableTable();
  // A view of `state`: sees the entries with sequence below `limit` and
  // reports `facts` as its own.
  static MutableTable view(SharedTableMemoryState state, uint64_t limit, TableMemoryFacts facts);

  // Copying makes a clone: it shares the state; a clone of the live table sees
  // later inserts, a clone of a view has the view's limit.
  MutableTable(const MutableTable&) = default;
  MutableTable& operator=(const MutableTable&) = default;
  MutableTable(MutableTable&&) = default;
  MutableTable& operator=(MutableTable&&) = default;

  bool is_view() const { return visible_sequence_limit_.has_value(); }
  std::optional<uint64_t> visible_sequence_limit() const { return visible_sequence_limit_; }
  const SharedTableMemoryState& state() const { return state_; }

  class RowWriter;

  // DuplicateInternalKey, leaving the table unchanged, when the key is present.
  // Otherwise `flush_bytes` are counted as count_flush_bytes counts them,
  // under the same lock as the row.
  Result<void, TableRuntimeError> insert_table_row(TableRow&& row, uint64_t flush_bytes = 0);
  // A writer for the rows of one commit, holding the exclusive lock until it
  // goes (see RowWriter).
  RowWriter row_writer();
  // Inserts a copy of `row`.
  Result<void, TableRuntimeError> insert_table_row(const TableRow& row) { return insert_table_row(TableRow(row)); }
  // Counts `bytes` into the memory estimate without a row: what a flush of
  // this table will write beyond its rows. A rollback to an earlier mark
  // takes them back out.
  void count_flush_bytes(uint64_t bytes);
  // The accumulators now, to undo a batch about to be inserted.
  TableMemoryMark rollback_mark() const;
  // Removes the listed keys (absent ones skipped) and restores the accumulators.
  void rollback_appended_rows(const TableMemoryMark& mark, std::span<const TableInternalKeyBytes> keys);
  // Removes every row inserted since `mark` was taken and restores the
  // accumulators. For the one writer that took the mark and inserted since:
  // the rows are found by their insertion sequence on the placement chain,
  // so the writer need not keep a copy of each key it inserted.
  void rollback_to_mark(const TableMemoryMark& mark);

  // (sequence limit, facts) for a view or a frozen table.
  std::pair<uint64_t, TableMemoryFacts> capture_view_state() const;
  // A view of this table as it is now (a view of a view keeps the first view's state).
  MutableTable capture_view() const;
  // A second handle on the same rows that keeps reporting the facts as they
  // are now while seeing later inserts (a clone of a view is that view). For
  // copies of a branch state and the snapshots published to readers.
  MutableTable clone_with_facts() const;

  TableMemoryFacts facts() const;
  // The row count and the byte estimate alone: unlike facts() they copy no
  // key, so a commit can ask for them on every append.
  uint64_t len() const;
  uint64_t approximate_size_bytes() const;
  // The heap bytes the memtable's arena holds now, whatever the handle's
  // limit: the real use beside the estimate above. It holds the nodes and a
  // copy of each row's internal key; the rows' own key and value buffers are
  // their own allocations and not part of it.
  uint64_t arena_bytes() const;

  // The visible rows in internal-key order, collected under the read lock.
  std::vector<SharedTableRow> iter() const;
  std::vector<TableRow> physical_key_rows(const PhysicalKey& key) const;
  TablePointSeek seek_prepared_point(TablePreparedPointLookup& lookup) const;
  // Whether a visible row has exactly this internal key (under the read lock).
  bool contains_internal_key(KeySpan internal_key) const;
  // Whether a visible row carries a commit version at or below `version`
  // (under the read lock), without sharing out every row as iter() does.
  bool has_visible_row_at_or_below(uint64_t version) const;

 private:
  MutableTable(SharedTableMemoryState state, std::optional<uint64_t> limit, std::optional<TableMemoryFacts> facts)
      : visible_sequence_limit_(limit), captured_facts_(std::move(facts)), state_(std::move(state)) {}

  std::optional<uint64_t> visible_sequence_limit_;
  std::optional<TableMemoryFacts> captured_facts_;
  SharedTableMemoryState state_;
};

// Inserts one commit's rows, one at a time, as insert_table_row does, under
// a single hold of the table's exclusive lock: a commit of many rows then
// takes and releases the lock, and stores the counts other threads read
// without it, once instead of once a row. Readers wait for the whole batch,
// which they could never see in part anyway: the commit publishes its read
// view only after its last row. Counts are published when the writer goes;
// until then len() and approximate_size_bytes() still report the table as it
// was before the batch. The writer must go before any other call on the
// table from the same thread (a rollback takes the lock itself).
class MutableTable::RowWriter {
 public:
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  ~RowWriter();

  // insert_table_row's contract, row by row.
  Result<void, TableRuntimeError> insert(TableRow&& row, uint64_t flush_bytes = 0);
  // rollback_mark's answer, under the lock this writer holds already.
  TableMemoryMark rollback_mark() const { return memory_mark(state_.data); }

 private:
  friend class MutableTable;
  explicit RowWriter(TableMemoryState& state) : state_(state), guard_(state.lock) {}

  TableMemoryState& state_;
  std::unique_lock<std::shared_mutex> guard_;
  bool changed_ = false;
};

class FrozenTable {
 public:
  // Seals `table` as it is now: its limit and facts are captured; nothing may
  // insert into the state afterwards (the branch state replaces the live table).
  static FrozenTable freeze(const MutableTable& table);

  const TableMemoryFacts& facts() const { return facts_; }
  uint64_t visible_sequence_limit() const { return visible_sequence_limit_; }
  const SharedTableMemoryState& state() const { return state_; }
  uint64_t len() const { return facts_.row_count; }
  uint64_t approximate_size_bytes() const { return facts_.approximate_bytes; }

  std::vector<SharedTableRow> iter() const;
  // The sealed rows in internal-key order, lent in place: they stay valid
  // while any handle on this memtable lives, and the flush walks them
  // without a count taken per row.
  std::vector<const TableRow*> lend_rows() const;
  // Calls `visit(row)` on each sealed row in internal-key order, lent in
  // place as lend_rows lends it, until `visit` returns false. The walk asks
  // for the rows ahead of the one at hand, so a caller that does a row's
  // work in `visit` (a flush encoding them) overlaps that work with the
  // misses of the rows to come instead of waiting for each in a walk of its own.
  template <class Visit>
  void visit_rows(Visit&& visit) const {
    std::shared_lock guard(state_->lock);
    for (auto it = state_->data.rows.begin_ahead(); !it.at_end(); ++it) {
      if (is_visible(*it, visible_sequence_limit_) && !visit(it->row)) return;
    }
  }
  std::vector<TableRow> physical_key_rows(const PhysicalKey& key) const;
  TablePointSeek seek_prepared_point(TablePreparedPointLookup& lookup) const;
  // Whether a sealed row has exactly this internal key (under the read lock).
  bool contains_internal_key(KeySpan internal_key) const;
  // Whether a sealed row carries a commit version at or below `version`.
  bool has_visible_row_at_or_below(uint64_t version) const;

 private:
  FrozenTable(TableMemoryFacts facts, SharedTableMemoryState state, uint64_t limit)
      : facts_(std::move(facts)), state_(std::move(state)), visible_sequence_limit_(limit) {}

  TableMemoryFacts facts_;
  SharedTableMemoryState state_;
  uint64_t visible_sequence_limit_;
};

}  // namespace morvex::storage::table
