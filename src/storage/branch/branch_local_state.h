// BranchLocalState: the mutable log-structured state of one branch, a front
// over the parts that hold it:
//   BranchMemtables        the active memtable taking commits and the frozen
//                          ones waiting for a flush (newest first), with the
//                          appends and the rotation
//   BranchTableLayout      the own tables by level: copy-on-write level lists
//                          with their compaction pointers and counters
//   BranchInheritedLayers  the inherited layers of a fork, nearest first
//   BranchObservedFacts    the version and timestamp extremes, the row counts
//   BranchRetainedHistory  the commit timeline, the history floor, the
//                          timestamp coverage
// The front takes a commit's rows, captures read views and answers what every
// layer above asks of a branch; each other activity is a class of its own
// built over the state: BranchCompactionPlanner, BranchCompactionBuilder and
// BranchCompactionInstaller (compactions), BranchLevelZeroInstaller (flush
// installs), BranchForkSource (forks), BranchMaterializationBuilder and
// BranchMaterializer (turning an inherited layer into own tables),
// BranchPlacements (direct placements), and the free functions
// install_table_manifest_recovery, checkpoint_rows and
// level_one_physical_spans.
//
// Not synchronised: its lifecycle runtime calls every member while holding
// the runtime lock (or, in a group commit's parallel apply, the one worker
// that checked this branch's state out). Readers never touch it; they read
// views captured from it. The memtables and the timeline carry their own locks.
//
// It hands its parts out only to read: every change goes through the front or
// one of the classes that change it (its friends below), each keeping the
// facts and counters true.
//
// Members are in branch_local_state.cc (construction, queries, the refresh,
// attach), branch_adopt_copy.cc, branch_read_hooks.cc (captures) and
// branch_reachability.cc.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/branch.h"
#include "core/result.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_append.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_inherited_layers.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_manifest_recovery.h"
#include "storage/branch/branch_memtables.h"
#include "storage/branch/branch_observed_facts.h"
#include "storage/branch/branch_reachability.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_retained_history.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/branch/branch_runtime_facts.h"
#include "storage/branch/branch_source_layout.h"
#include "storage/branch/branch_table_layout.h"
#include "storage/format/byte_codec.h"
#include "storage/row.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_key.h"
#include "storage/timeline_index.h"

namespace morvex::storage::branch {

class BranchLocalState {
 public:
  // InvalidConfig for a bad configuration; otherwise an empty state.
  static Result<BranchLocalState, BranchRuntimeError> create(core::BranchId branch_id, BranchRuntimeConfig config);

  // A copy for off-lock work: shares the active row map (reporting the
  // memtable facts as they are now), the layout and the timeline; copies the
  // rest. Treat it as read-only with respect to the shared parts.
  BranchLocalState clone() const;
  // A copy that takes this state over as the live one (branch_adopt_copy.cc):
  // it shares the active row map, layout and timeline like clone, but its
  // active memtable keeps reporting the facts as rows arrive, so it rotates
  // and is measured like the original. For an owner (the lifecycle catalog)
  // taking over a state its caller no longer writes to.
  BranchLocalState adopt_copy() const;
  BranchLocalState(BranchLocalState&&) = default;
  BranchLocalState& operator=(BranchLocalState&&) = default;

  const core::BranchId& branch_id() const { return branch_id_; }
  const BranchRuntimeConfig& config() const { return config_; }

  // --- the parts, to read ---
  const BranchMemtables& memtables() const { return memtables_; }
  const BranchTableLayout& own_tables() const { return layout_; }
  const BranchInheritedLayers& inherited_layers() const { return inherited_; }
  const BranchObservedFacts& observed_facts() const { return observed_; }
  const BranchRetainedHistory& history() const { return history_; }

  // --- what the layers above ask most, read from the parts ---
  Result<BranchRuntimeFacts, BranchRuntimeError> facts() const;
  bool is_empty() const;
  BranchSourceLayout source_layout() const;
  const table::MutableTable& active() const { return memtables_.active(); }
  const std::vector<table::FrozenTable>& frozen() const { return memtables_.frozen(); }
  const BranchLevels& levels() const { return layout_.levels(); }
  // The own levels as they are now; later changes never reach this block.
  std::shared_ptr<const BranchLayout> layout() const { return layout_.shared(); }
  const std::vector<BranchInheritedLayer>& inherited() const { return inherited_.layers(); }
  const std::shared_ptr<RetainedCommitTimeline>& timeline() const { return history_.timeline(); }
  std::optional<core::CommitVersion> max_commit_version() const { return observed_.max_commit_version(); }
  // Whether the exact internal key is held by the active memtable, a frozen
  // memtable or an own table (inherited layers are not searched).
  Result<bool, BranchRuntimeError> contains_internal_key(const table::TableInternalKeyBytes& key) const;
  // Every table the branch owns or reads through an inherited layer
  // (branch_reachability.cc).
  Result<BranchReachabilitySnapshot, BranchRuntimeError> reachability_snapshot() const;

  // --- appends and rotation (BranchMemtables, branch_append.cc) ---
  // All rows or none: each of this branch, no internal key twice; then the
  // timeline learns each distinct (version, timestamp) pair and a full active
  // memtable rotates.
  Result<BranchAppendOutcome, BranchRuntimeError> append_committed_rows_atomically(std::span<const StorageRow> rows) {
    return memtables_.append_committed_rows_atomically(rows, branch_id_, config_, observed_, *history_.timeline());
  }
  // The same, taking the rows over: the memtable keeps them without a copy.
  Result<BranchAppendOutcome, BranchRuntimeError> append_committed_rows_atomically(std::vector<StorageRow>&& rows) {
    return memtables_.append_committed_rows_atomically(std::move(rows), branch_id_, config_, observed_,
                                                       *history_.timeline());
  }
  // The same for the rows one validated commit stamped: distinct keys at one
  // version, so no search for a repeated key (the memtable still refuses
  // one, all or nothing). `instant`, when given, dates that version (the
  // first row's) in the timeline as it is observed. Like the append above,
  // it moves the rows out and leaves the list itself to the caller.
  Result<BranchAppendOutcome, BranchRuntimeError> append_commit_rows_atomically(
      std::vector<StorageRow>&& rows, std::optional<core::Timestamp> instant) {
    return memtables_.append_commit_rows_atomically(std::move(rows), instant, branch_id_, config_, observed_,
                                                    *history_.timeline());
  }
  // The same over a map's values, in key order.
  Result<BranchAppendOutcome, BranchRuntimeError> append_committed_rows_atomically(
      const std::map<format::Bytes, StorageRow>& rows);
  Result<BranchRowAppendOutcome, BranchRuntimeError> append_committed_row(const StorageRow& row) {
    return memtables_.append_committed_row(row, branch_id_, config_, observed_, *history_.timeline());
  }
  // Seals the active memtable to the front of the frozen list when it holds
  // rows and the frozen list has room. Never fails.
  ActiveRotationOutcome rotate_active() { return memtables_.rotate_active(config_); }

  // --- read-view captures (branch_read_hooks.cc) ---
  // A point-in-time view: rows inserted later are not visible through it.
  Result<BranchReadView, BranchRuntimeError> capture_read_view() const;
  // The view published to lock-free readers: it shares the live active row
  // map, readers bound it by version.
  Result<BranchReadView, BranchRuntimeError> capture_snapshot() const;
  // Builds a fully validated view of the current sources only to prove them
  // consistent; nothing is attached or kept.
  Result<void, BranchRuntimeError> validate_read_view_sources() const;

  // --- birth ---
  // Sets the timeline's complete flag when it has no entry yet, and the
  // coverage to CompleteFromBirth in any case.
  void mark_complete_from_birth() { history_.mark_complete_from_birth(); }
  // Gives an empty state its inherited layers (nearest first) and refreshes
  // the observed facts. Refused when layers are already attached, when the own
  // state is not empty (InvalidBranchState), for more layers than configured,
  // a layer of this branch, two layers of one source or an Unavailable layer
  // (InvalidInheritedLayer). Nothing changes on a refusal.
  Result<void, BranchRuntimeError> attach_inherited_layers(std::vector<BranchInheritedLayer> layers);

 private:
  // The classes that change the state, each keeping the facts true.
  friend class BranchCompactionInstaller;
  friend class BranchLevelZeroInstaller;
  friend class BranchMaterializer;
  friend class BranchPlacements;
  friend Result<BranchTableManifestRecoveryOutcome, BranchRuntimeError> install_table_manifest_recovery(
      BranchLocalState& state, BranchTableManifestRecoveryRequest request);

  BranchLocalState(core::BranchId branch_id, BranchRuntimeConfig config);
  BranchLocalState(const BranchLocalState&) = default;

  // Recomputes the observed facts and every counter from the sources.
  void refresh_observed_row_facts();
  // The same after an install that only swapped own tables (the layout
  // before it is `before`): the facts move by the swapped tables' summaries
  // where that is exact (BranchObservedFacts::move_by_table_swap), since
  // folding again would visit every memtable row under the runtime lock.
  void refresh_observed_row_facts_after_table_swap(const BranchLevels& before);

  struct CaptureSources;
  enum class ActiveHandle : uint8_t { Capture, LiveClone };
  // Steps shared by the captures: the sources in constructor order, the facts
  // from the state, and the consistency checks.
  Result<CaptureSources, BranchRuntimeError> capture_sources(ActiveHandle handle) const;

  core::BranchId branch_id_;
  BranchRuntimeConfig config_;
  BranchMemtables memtables_;        // active, frozen (newest first), frozen bytes, flush count
  BranchTableLayout layout_;         // own tables by level, compaction pointers, table counters
  BranchInheritedLayers inherited_;  // nearest first, with their table count
  BranchObservedFacts observed_;     // version and timestamp extremes, row counts
  BranchRetainedHistory history_;    // timeline, history floor, timestamp coverage
};

}  // namespace morvex::storage::branch
