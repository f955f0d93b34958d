// BranchMemtables: the memtables of one branch: the active memtable taking
// commits and the frozen memtables waiting for a flush (newest first), with
// the bytes the frozen ones hold and the count of flushes that took one away.
// Appends (branch_append.cc) put a commit's rows into the active memtable, all
// or nothing, and rotation (branch_rotation.cc) seals a full one to the front
// of the frozen list.
//
// Part of a branch state (BranchLocalState) and guarded like it; the state
// hands it out only to read. An append also moves what the state keeps beside
// the memtables (the observed facts and the commit timeline) and reads its
// branch id and configuration: the state hands those in on every call, so no
// row reaches a memtable without the facts learning it, and nothing is kept
// twice.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "storage/branch/branch_append.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/row.h"
#include "storage/table/mutable_table.h"
#include "storage/timeline_index.h"

namespace morvex::storage::branch {

class BranchObservedFacts;

class BranchMemtables {
 public:
  // An empty active memtable, no frozen one.
  BranchMemtables() = default;

  const table::MutableTable& active() const { return active_; }
  const std::vector<table::FrozenTable>& frozen() const { return frozen_; }
  // len(), unlike facts(), copies no key: write admission asks on every commit.
  uint64_t active_row_count() const { return active_.len(); }
  uint64_t frozen_bytes() const { return frozen_bytes_; }
  // Raised by one by every flush install (a frozen memtable swapped for tables).
  uint64_t flush_count() const { return flush_count_; }

  // A copy for off-lock work: it shares the active row map but reports the
  // memtable facts as they are now; the frozen list is copied.
  BranchMemtables clone() const;

  // --- appends (branch_append.cc) ---
  // Each checks the rows (not empty, each of `branch_id`, no internal key
  // twice), then inserts all of them or none; the facts note every row, the
  // timeline learns each distinct (version, timestamp) pair, and a full active
  // memtable rotates.
  Result<BranchAppendOutcome, BranchRuntimeError> append_committed_rows_atomically(
      std::span<const StorageRow> rows, const core::BranchId& branch_id, const BranchRuntimeConfig& config,
      BranchObservedFacts& facts, RetainedCommitTimeline& timeline);
  // The same, taking the rows over: the memtable keeps them without a copy.
  Result<BranchAppendOutcome, BranchRuntimeError> append_committed_rows_atomically(
      std::vector<StorageRow>&& rows, const core::BranchId& branch_id, const BranchRuntimeConfig& config,
      BranchObservedFacts& facts, RetainedCommitTimeline& timeline);
  // The same for the rows one validated commit stamped: distinct keys at one
  // version, so no search for a repeated key (the memtable still refuses
  // one, all or nothing). `instant`, when given, dates that version (the
  // first row's) in the timeline as it is observed.
  Result<BranchAppendOutcome, BranchRuntimeError> append_commit_rows_atomically(
      std::vector<StorageRow>&& rows, std::optional<core::Timestamp> instant, const core::BranchId& branch_id,
      const BranchRuntimeConfig& config, BranchObservedFacts& facts, RetainedCommitTimeline& timeline);
  Result<BranchRowAppendOutcome, BranchRuntimeError> append_committed_row(const StorageRow& row,
                                                                          const core::BranchId& branch_id,
                                                                          const BranchRuntimeConfig& config,
                                                                          BranchObservedFacts& facts,
                                                                          RetainedCommitTimeline& timeline);

  // --- rotation (branch_rotation.cc) ---
  // Seals the active memtable to the front of the frozen list when it holds
  // rows and the frozen list has room (config.max_frozen_tables). Never fails.
  ActiveRotationOutcome rotate_active(const BranchRuntimeConfig& config);

  // --- what installs and placements change ---
  // Takes frozen memtable `index` away after a flush replaced it by tables,
  // and counts the flush.
  void remove_flushed(size_t index);
  // Appends a sealed memtable as the oldest frozen one.
  void push_oldest_frozen(table::FrozenTable memtable);
  // Takes the oldest frozen memtable out and hands it back.
  table::FrozenTable remove_oldest_frozen();
  // Recomputes the frozen bytes from the frozen memtables.
  void recount_frozen_bytes();

 private:
  // Both owned-row appends: `keys_distinct` skips the search for a repeat.
  Result<BranchAppendOutcome, BranchRuntimeError> append_owned_rows(
      std::vector<StorageRow>&& rows, bool keys_distinct, std::optional<core::Timestamp> instant,
      const core::BranchId& branch_id, const BranchRuntimeConfig& config, BranchObservedFacts& facts,
      RetainedCommitTimeline& timeline);
  // The all-or-nothing insert of a validated batch; the rows are moved out.
  // `instant` dates the first row's version.
  Result<BranchAppendOutcome, BranchRuntimeError> append_validated_rows(
      std::span<ValidatedAppendRow> validated, std::optional<core::Timestamp> instant,
      const core::BranchId& branch_id, const BranchRuntimeConfig& config, BranchObservedFacts& facts,
      RetainedCommitTimeline& timeline);
  void rotate_if_full(const BranchRuntimeConfig& config);

  table::MutableTable active_;
  std::vector<table::FrozenTable> frozen_;  // newest first
  uint64_t frozen_bytes_ = 0;
  uint64_t flush_count_ = 0;
};

}  // namespace morvex::storage::branch
