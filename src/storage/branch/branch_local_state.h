// BranchLocalState: the mutable log-structured state of one branch, a front
// over the parts that hold it: the memtables (BranchMemtables: the active one
// taking commits, the frozen ones waiting for a flush), the own tables by
// level (BranchTableLayout: copy-on-write level lists with their compaction
// pointers and counters), the inherited layers of a fork
// (BranchInheritedLayers, nearest first), the observed facts
// (BranchObservedFacts: version and timestamp extremes, row counts) and the
// retained history (BranchRetainedHistory: the commit timeline, the history
// floor, the timestamp coverage).
//
// Not synchronised: its lifecycle runtime calls every member while holding
// the runtime lock (or, in a group commit's parallel apply, the one worker
// that checked this branch's state out). Readers never touch it; they read
// views captured from it. The memtables and the timeline carry their own locks.
//
// It hands out no part of itself for change: every change goes through a
// member that keeps the facts and counters true.
//
// Members are defined by concern: branch_local_state.cc (construction, facts,
// refresh, direct placements), branch_append.cc, branch_rotation.cc, branch_read_hooks.cc (captures),
// branch_fork.cc (forks), branch_level_zero_install.cc (flush installs),
// branch_reachability.cc and branch_manifest_recovery.cc (the install from a
// table manifest at recovery), branch_checkpoint_rows.cc (checkpoint rows),
// branch_compaction_planning.cc (compaction plans and table references),
// branch_compaction_build.cc (compaction sources, ranges and builds),
// branch_compaction_install.cc (compaction installs),
// branch_level_one_spans.cc (flush planning),
// branch_materialization_build.cc and branch_materialization_install.cc
// (turning an inherited layer into own tables).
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
#include "storage/branch/branch_compaction_outcome.h"
#include "storage/branch/branch_compaction_plan.h"
#include "storage/branch/branch_error.h"
#include "storage/branch/branch_inherited_layer.h"
#include "storage/branch/branch_inherited_layers.h"
#include "storage/branch/branch_level_one_spans.h"
#include "storage/branch/branch_level_zero_install.h"
#include "storage/branch/branch_levels.h"
#include "storage/branch/branch_manifest_recovery.h"
#include "storage/branch/branch_memtables.h"
#include "storage/branch/branch_materialization_outcome.h"
#include "storage/branch/branch_materialization_output.h"
#include "storage/branch/branch_materialization_request.h"
#include "storage/branch/branch_observed_facts.h"
#include "storage/branch/branch_reachability.h"
#include "storage/branch/branch_retained_history.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_runtime_config.h"
#include "storage/branch/branch_runtime_facts.h"
#include "storage/branch/branch_source_layout.h"
#include "storage/branch/branch_table_compaction_source.h"
#include "storage/branch/branch_table_layout.h"
#include "storage/format/byte_codec.h"
#include "storage/row.h"
#include "storage/table/mutable_table.h"
#include "storage/table/table_compactor.h"
#include "storage/table/table_key.h"
#include "storage/table/table_key_bounds.h"
#include "storage/timeline_index.h"

namespace morvex::storage::branch {

struct BranchForkOutcome;

class BranchLocalState {
 public:
  // InvalidConfig for a bad configuration; otherwise an empty state.
  static Result<BranchLocalState, BranchRuntimeError> create(core::BranchId branch_id, BranchRuntimeConfig config);

  // A copy for off-lock work: shares the active row map (reporting the
  // memtable facts as they are now), the layout and the timeline; copies the
  // rest. Treat it as read-only with respect to the shared parts.
  BranchLocalState clone() const;
  // --- adoption (branch_adopt_copy.cc) ---
  // A copy that takes this state over as the live one: it shares the active
  // row map, layout and timeline like clone, but its active memtable keeps
  // reporting the facts as rows arrive, so it rotates and is measured like
  // the original. For an owner (the lifecycle catalog) taking over a state
  // its caller no longer writes to.
  BranchLocalState adopt_copy() const;
  BranchLocalState(BranchLocalState&&) = default;
  BranchLocalState& operator=(BranchLocalState&&) = default;

  // --- queries ---
  Result<BranchRuntimeFacts, BranchRuntimeError> facts() const;
  bool is_empty() const;
  uint64_t active_row_count() const;
  BranchSourceLayout source_layout() const;

  const core::BranchId& branch_id() const { return branch_id_; }
  const BranchRuntimeConfig& config() const { return config_; }
  const table::MutableTable& active() const { return memtables_.active(); }
  const std::vector<table::FrozenTable>& frozen() const { return memtables_.frozen(); }
  const BranchLevels& levels() const { return layout_.levels(); }
  // The own levels as they are now; later changes never reach this block.
  std::shared_ptr<const BranchLayout> layout() const { return layout_.shared(); }
  const BranchCompactPointers& compact_pointers() const { return layout_.compact_pointers(); }
  const std::vector<BranchInheritedLayer>& inherited() const { return inherited_.layers(); }
  const std::shared_ptr<RetainedCommitTimeline>& timeline() const { return history_.timeline(); }
  std::optional<core::CommitVersion> max_commit_version() const { return observed_.max_commit_version(); }
  std::optional<core::Timestamp> timestamp_min() const { return observed_.timestamp_min(); }
  std::optional<core::Timestamp> timestamp_max() const { return observed_.timestamp_max(); }
  uint64_t put_row_count() const { return observed_.put_row_count(); }
  uint64_t tombstone_row_count() const { return observed_.tombstone_row_count(); }
  std::optional<core::CommitVersion> retained_history_floor() const { return history_.retained_history_floor(); }
  const BranchTimestampCoverage& timestamp_coverage() const { return history_.timestamp_coverage(); }
  const std::vector<uint64_t>& level_bytes() const { return layout_.level_bytes(); }
  uint64_t table_reader_bytes() const { return layout_.reader_bytes(); }
  uint64_t own_table_count() const { return layout_.table_count(); }
  uint64_t frozen_bytes() const { return memtables_.frozen_bytes(); }
  uint64_t inherited_table_count() const { return inherited_.table_count(); }
  // Stamps of the own levels (with their compaction pointers) and of the
  // inherited layers: equal stamps, equal shapes (branch_shape_stamp.h).
  uint64_t own_levels_stamp() const { return layout_.shape_stamp(); }
  uint64_t inherited_layers_stamp() const { return inherited_.shape_stamp(); }
  // Raised by one by every flush install (a frozen memtable swapped for tables).
  uint64_t flush_count() const { return memtables_.flush_count(); }

  // --- facts upkeep ---
  // Sets the timeline's complete flag when it has no entry yet, and the
  // coverage to CompleteFromBirth in any case.
  void mark_complete_from_birth();
  // Recomputes the observed facts and every counter from the sources.
  void refresh_observed_row_facts();
  // The same after an install that only swapped own tables (the layout
  // before it is `before`): the memtables and inherited layers are as they
  // were, so the counters move by the swapped tables' summaries and the
  // extremes stay unless a removed table held one. Folding again would visit
  // every memtable row while the caller holds the runtime lock.
  void refresh_observed_row_facts_after_table_swap(const BranchLevels& before);

  // --- append and rotation (BranchMemtables, branch_append.cc) ---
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

  // --- read-view captures ---
  // A point-in-time view: rows inserted later are not visible through it.
  Result<BranchReadView, BranchRuntimeError> capture_read_view() const;
  // The view published to lock-free readers: it shares the live active row
  // map, readers bound it by version.
  Result<BranchReadView, BranchRuntimeError> capture_snapshot() const;
  // Builds a fully validated view of the current sources only to prove them
  // consistent; nothing is attached or kept.
  Result<void, BranchRuntimeError> validate_read_view_sources() const;

  // --- level-0 installs ---
  // Every install first admits each new table: of this branch (InvalidBranchRow
  // "branch-owned table branch id must match branch state"), at level 0, with a
  // level 0 to go to, and with an identity no reachable table has
  // (InvalidBranchState). A failed install changes nothing.
  //
  // Adds a table at the front of level 0 after proving none of its exact
  // internal keys is already held (TableRuntime carrying the duplicate key).
  Result<LevelZeroInstallOutcome, BranchRuntimeError> install_l0_table(BranchOwnedTable table);
  // Swaps the frozen memtable whose rows the table holds exactly (the hinted
  // one, else the newest that matches) for the table.
  Result<LevelZeroInstallOutcome, BranchRuntimeError> replace_frozen_with_level_zero_table(size_t frozen_index_hint,
                                                                                         BranchOwnedTable table);
  // Swaps the named frozen memtable for a table its caller built from that
  // memtable's rows and serves them as they were handed to the builder (the
  // in-memory flush): the rows match by construction, so only the memtable's
  // presence and the row count are checked, then the table is admitted. A
  // memtable no longer frozen here is refused as a table matching none
  // (InvalidBranchState "frozen replacement table rows must match a frozen table").
  Result<LevelZeroInstallOutcome, BranchRuntimeError> replace_frozen_with_table_built_from(
      const FrozenMemtableIdentity& frozen, BranchOwnedTable table);
  // Swaps the named frozen memtable for the tables, the first becoming the
  // newest. The tables hold the memtable's rows plus `derived_rows` rows the
  // flush derived from them; the caller proved the rows with
  // rows_match_tables, only counts and identities are checked again here.
  Result<LevelZeroInstallOutcome, BranchRuntimeError> replace_frozen_with_level_zero_tables_by_identity(
      const FrozenMemtableIdentity& frozen, std::vector<BranchOwnedTable> tables, uint64_t derived_rows = 0);
  // Whether the exact internal key is held by the active memtable, a frozen
  // memtable or an own table (inherited layers are not searched).
  Result<bool, BranchRuntimeError> contains_internal_key(const table::TableInternalKeyBytes& key) const;

  // --- flush planning (branch_level_one_spans.cc) ---
  // One span per level-1 table with non-empty end keys, in level order; none
  // when the branch has no level 1.
  std::vector<BranchLevelOneSpan> level_one_physical_spans() const;

  // --- reachability and recovery ---
  // Every table the branch owns or reads through an inherited layer.
  Result<BranchReachabilitySnapshot, BranchRuntimeError> reachability_snapshot() const;
  // Replaces this still empty state by one holding the manifest's tables and
  // layers; on failure the state is unchanged.
  Result<BranchTableManifestRecoveryOutcome, BranchRuntimeError> install_table_manifest_recovery(
      BranchTableManifestRecoveryRequest request);

  // --- forks (the parent is only read) ---
  // A new empty child of `child_branch_id` that reads this branch's tables as
  // of `fork_version` through one inherited layer; no row or table byte is
  // copied, and memtable rows are left out (see the unsealed rows below).
  // Refused for a child id equal to this branch's, for a parent that itself
  // has inherited layers, and when no own table holds a row at or before the
  // fork version (all InvalidInheritedLayer).
  Result<BranchForkOutcome, BranchRuntimeError> fork_into_empty_child_at_version(
      const core::BranchId& child_branch_id, core::CommitVersion fork_version) const;
  // Whether a memtable (active or frozen) holds a row at or before the fork version.
  bool has_in_fork_unsealed_rows(core::CommitVersion fork_version) const;
  // Those memtable rows, re-keyed to the child, in internal-key order: what a
  // copy-on-write child still needs as a level-0 table of its own.
  Result<std::vector<StorageRow>, BranchRuntimeError> fork_unsealed_snapshot_rows(
      core::CommitVersion fork_version, const core::BranchId& child_branch_id) const;
  // Every row the child must see at the fork version (memtables, own tables,
  // readable inherited layers), re-keyed to the child, in internal-key order:
  // the full copy for a snapshot install. Empty at once for version 0.
  Result<std::vector<StorageRow>, BranchRuntimeError> fork_snapshot_rows(core::CommitVersion fork_version,
                                                                        const core::BranchId& child_branch_id) const;
  // Gives an empty state its inherited layers (nearest first) and refreshes
  // the observed facts. Refused when layers are already attached, when the own
  // state is not empty (InvalidBranchState), for more layers than configured,
  // a layer of this branch, two layers of one source or an Unavailable layer
  // (InvalidInheritedLayer). Nothing changes on a refusal.
  Result<void, BranchRuntimeError> attach_inherited_layers(std::vector<BranchInheritedLayer> layers);

  // --- checkpoints ---
  // The memtable rows (active, then frozen) at or below `bound`, sorted by
  // internal key; own tables are not read (branch_checkpoint_rows.cc).
  // InvalidBranchState while the branch has inherited layers, unless the
  // caller vouches that every inherited table is durable where recovery
  // finds it again (the branch's published table manifest names it).
  Result<std::vector<StorageRow>, BranchRuntimeError> checkpoint_rows(core::CommitVersion bound,
                                                                      bool inherited_layers_durable = false) const;

  // --- compaction planning (branch_compaction_planning.cc) ---
  // A pure function of the state and the request: a plan with at most one
  // candidate, or the request's refusal (InvalidCompaction, or TableRuntime
  // for a zero setting). Reads table metadata only.
  Result<BranchCompactionPlan, BranchRuntimeError> plan_branch_compaction(const BranchCompactionRequest& request) const;
  // References to the tables [begin, end) of `level`; "compaction table index
  // must exist" past the level's end.
  Result<std::vector<BranchTableRef>, BranchRuntimeError> table_refs_at_level(size_t level, size_t begin,
                                                                              size_t end) const;
  // Saturating sums over references that resolve exactly (position, identity,
  // rows of `branch_id`); "compaction table ref must exist" otherwise.
  Result<uint64_t, BranchRuntimeError> table_ref_row_count(const core::BranchId& branch_id,
                                                           std::span<const BranchTableRef> refs) const;
  Result<uint64_t, BranchRuntimeError> table_ref_byte_count(const core::BranchId& branch_id,
                                                            std::span<const BranchTableRef> refs) const;
  // Smallest and largest physical key over the referenced tables.
  Result<std::pair<table::TablePhysicalKeyBytes, table::TablePhysicalKeyBytes>, BranchRuntimeError>
  table_refs_physical_key_span(const core::BranchId& branch_id, std::span<const BranchTableRef> refs) const;
  // Tables of `level` whose range overlaps some resolvable input, each once, in level order.
  Result<std::vector<BranchTableRef>, BranchRuntimeError> overlapping_refs_for_input_range(
      std::span<const BranchTableRef> refs, size_t level) const;
  // Level-1 tables meeting the inputs' whole key span (both ends inclusive).
  Result<std::vector<BranchTableRef>, BranchRuntimeError> overlapping_refs_for_output_range(
      std::span<const BranchTableRef> refs) const;
  // Byte sum of the tables of `level` overlapping some resolvable input; 0 without level or inputs.
  uint64_t overlapping_table_bytes_for_input_range(std::span<const BranchTableRef> refs, size_t level) const;
  // The own table a candidate reference names now (exact position, or a
  // rebased level-0 input); null when none. Valid until the layout changes.
  const BranchOwnedTable* table_for_candidate_ref(const BranchCompactionCandidate& candidate,
                                                  const BranchTableRef& ref) const;
  // Every reference of the candidate still names an own table at its level.
  Result<void, BranchRuntimeError> require_candidate_current(const BranchCompactionCandidate& candidate) const;
  // For CompactLevel only: the largest physical key of the last consumed
  // source-level table. Computed before an install changes the layout.
  std::optional<BranchCompactPointerUpdate> next_compact_pointer_after_success(
      BranchCompactionTargetKind kind, size_t source_level, const BranchCompactionCandidate& candidate) const;

  // --- compaction builds (branch_compaction_build.cc); read-only, run on a
  // private copy off the lock, several bounded builds of one plan at once ---
  // One merge input per input, then overlap reference, all with `bounds`.
  Result<std::vector<BranchTableCompactionSource>, BranchRuntimeError> compaction_sources(
      const BranchCompactionCandidate& candidate, const std::optional<table::TableKeyBounds>& bounds) const;
  // Up to `wanted` half-open physical-key ranges of about equal input bytes
  // (at least `min_range_bytes` each), chosen from table metadata only; an
  // absent entry is the whole key space.
  Result<std::vector<std::optional<table::TableKeyBounds>>, BranchRuntimeError> subcompaction_ranges_for_candidate(
      const BranchCompactionCandidate& candidate, uint64_t wanted, uint64_t min_range_bytes) const;
  // Builds the plan's outputs within `bounds`, handing each to `sink` as soon
  // as it is built. Nothing when there is nothing to build (no candidate, a
  // keep-all promotion). A failure may come after the sink took outputs.
  Result<std::optional<table::TableCompactionReport>, BranchRuntimeError> prepare_branch_compaction_plan_bounded_into(
      const BranchCompactionRequest& request, const BranchCompactionPlan& plan,
      const std::optional<table::TableKeyBounds>& bounds, std::optional<uint64_t> subcompaction_index,
      table::TableCompactionOutputSink& sink) const;
  // The whole plan in one run, outputs collected in order.
  Result<std::optional<PreparedBranchCompaction>, BranchRuntimeError> prepare_branch_compaction_plan(
      const BranchCompactionRequest& request, const BranchCompactionPlan& plan) const;
  // References to the installed tables of these identities at `output_level`.
  Result<std::vector<BranchTableRef>, BranchRuntimeError> compaction_output_refs(
      size_t output_level, std::span<const std::string> identities) const;

  // --- compaction installs (branch_compaction_install.cc); under the lock.
  // Every check runs before the first change: a refused install changes
  // nothing, and readers holding the old layout keep reading it ---
  // Swaps the candidate's tables for outputs built earlier (consumed in every case).
  Result<BranchCompactionOutcome, BranchRuntimeError> install_branch_compaction_prepared_plan(
      const BranchCompactionRequest& request, const BranchCompactionPlan& plan, std::vector<BranchOwnedTable> outputs,
      table::TableCompactionReport report);
  // Promotes, or builds in memory and installs, in one step.
  Result<BranchCompactionOutcome, BranchRuntimeError> install_branch_compaction_plan(const BranchCompactionRequest& request,
                                                                                    const BranchCompactionPlan& plan);
  // Eager own tables over built artifacts, at `output_level`, with the tag.
  Result<std::vector<BranchOwnedTable>, BranchRuntimeError> compaction_output_tables(
      std::vector<table::BuiltTableArtifact> artifacts, BranchLevel output_level,
      const std::optional<BranchMaterializationLayerTag>& materialization_layer) const;
  // The promotion's one input, re-described one level down.
  Result<BranchOwnedTable, BranchRuntimeError> promoted_compaction_table(const BranchCompactionCandidate& candidate) const;

  // --- inherited-layer materialization ---
  // Marks the layer Materializing (once; Materializing and Materialized stay
  // as they are) and returns its handle with the reachability after the mark.
  // InvalidInheritedLayer for an index past the last layer or an Unavailable layer.
  Result<BranchMaterializationMark, BranchRuntimeError> mark_inherited_layer_materializing(size_t layer_index);
  // Builds the layer's replacement tables without changing the state; none
  // (the absent-layer result) when the request's index is past the last layer.
  Result<std::optional<BranchMaterializationPreparedOutput>, BranchRuntimeError> prepare_materialization_output(
      const BranchMaterializationRequest& request) const;
  // The layer's rows at or before its fork version, re-keyed to this branch,
  // in internal-key order, less those the branch already reads from a source
  // of higher precedence (identical there, else an error); built into tables
  // or checked against tables built earlier, as the mode says.
  Result<MaterializedRows, BranchRuntimeError> stream_materialization_rows(size_t layer_index,
                                                                          const MaterializationStreamMode& mode) const;
  // Prepare, open and install in one call (also settles a layer already gone).
  Result<BranchMaterializationOutcome, BranchRuntimeError> materialize_inherited_layer(
      const BranchMaterializationRequest& request);
  // Level-0 tables of this branch tagged with the layer, opened from the artifacts.
  Result<std::vector<BranchOwnedTable>, BranchRuntimeError> materialization_tables_from_artifacts(
      size_t layer_index, BranchMaterializationLayerTag source_identity,
      std::vector<table::BuiltTableArtifact> artifacts) const;
  // Proves the tables hold exactly the prepared rows and that the layer still
  // yields them, then appends them to level 0 and drops the layer in one step;
  // a failure leaves the state as it was.
  Result<BranchMaterializationOutcome, BranchRuntimeError> install_materialization_prepared_output(
      const BranchMaterializationRequest& request, const BranchMaterializationPreparedOutput& prepared,
      std::vector<BranchOwnedTable> tables);

  // --- direct placements, for installs of other parts of the branch layer and for tests ---
  // None of these admits what it places (installs that must check go through
  // the install members above). Each keeps the copy-on-write layout (readers
  // holding the old one keep reading it) and the table counts; the observed
  // facts and the memtable counters move with refresh_observed_row_facts,
  // which fixtures call when done (tests of the consistency checks leave them
  // stale on purpose). A level or position that does not exist is a broken
  // invariant.
  //
  // Puts an own table at `index` of `level` (0 is the newest of level 0).
  void insert_own_table(size_t level, size_t index, BranchOwnedTable table);
  // Puts an own table at the end of `level` (the oldest of level 0).
  void append_own_table(size_t level, BranchOwnedTable table);
  // Takes the own table at `index` of `level` out and hands it back.
  BranchOwnedTable remove_own_table(size_t level, size_t index);
  // Appends a sealed memtable as the oldest frozen one.
  void push_oldest_frozen(table::FrozenTable memtable);
  // Takes the oldest frozen memtable out and hands it back.
  table::FrozenTable remove_oldest_frozen();
  // Appends an inherited layer as the farthest one.
  void push_farthest_inherited_layer(BranchInheritedLayer layer);
  void replace_inherited_layer(size_t index, BranchInheritedLayer layer);
  void remove_inherited_layer(size_t index);
  // Where the next compaction of `level` starts (none: from its first table).
  void set_compact_pointer(size_t level, std::optional<table::TablePhysicalKeyBytes> key);
  void set_retained_history_floor(std::optional<core::CommitVersion> floor) {
    history_.set_retained_history_floor(floor);
  }
  void set_timestamp_coverage(BranchTimestampCoverage coverage) { history_.set_timestamp_coverage(coverage); }
  // Overwrites the observed facts as given (no check): installs that know them
  // and tests of the consistency checks.
  void set_observed_facts(std::optional<core::CommitVersion> max_commit_version,
                          std::optional<core::Timestamp> timestamp_min, std::optional<core::Timestamp> timestamp_max);

 private:
  BranchLocalState(core::BranchId branch_id, BranchRuntimeConfig config);
  BranchLocalState(const BranchLocalState&) = default;

  struct CaptureSources;
  enum class ActiveHandle : uint8_t { Capture, LiveClone };
  // Steps shared by the captures: the sources in constructor order, the facts
  // from the state, and the consistency checks.
  Result<CaptureSources, BranchRuntimeError> capture_sources(ActiveHandle handle) const;
  // The shared admission checks of the level-0 installs.
  Result<void, BranchRuntimeError> admit_level_zero_table(const BranchOwnedTable& table) const;
  // Puts the tables at the front of level 0 (first newest), drops frozen
  // memtable `frozen_index` and moves the counters incrementally.
  void swap_frozen_for_level_zero_tables(size_t frozen_index, std::vector<BranchOwnedTable> tables);
  // Every row under exactly the candidate's internal key that the branch
  // reads before inherited layer `layer_index` (branch_materialization_build.cc).
  Result<std::vector<StorageRow>, BranchRuntimeError> higher_precedence_rows(size_t layer_index,
                                                                            const table::TableRow& candidate) const;
  // Materialization install steps (branch_materialization_install.cc).
  Result<BranchMaterializationOutcome, BranchRuntimeError> materialize_absent_layer_retry(
      const BranchMaterializationRequest& request) const;
  Result<void, BranchRuntimeError> install_materialization_replacement_tables(std::vector<BranchOwnedTable> tables);
  Result<void, BranchRuntimeError> remove_inherited_layer_by_source(const BranchMaterializationLayerTag& source);

  core::BranchId branch_id_;
  BranchRuntimeConfig config_;
  BranchMemtables memtables_;        // active, frozen (newest first), frozen bytes, flush count
  BranchTableLayout layout_;         // own tables by level, compaction pointers, table counters
  BranchInheritedLayers inherited_;  // nearest first, with their table count
  BranchObservedFacts observed_;     // version and timestamp extremes, row counts
  BranchRetainedHistory history_;    // timeline, history floor, timestamp coverage
};

// A copy-on-write fork's result. The child exists only here until the caller
// installs it; dropping it discards the child (the parent keeps its tables).
struct BranchForkOutcome {
  BranchLocalState child;
  core::BranchId source_branch_id;
  core::BranchId child_branch_id;
  core::CommitVersion fork_version;
  uint64_t inherited_layer_count = 0;  // always 1
  uint64_t inherited_table_count = 0;  // tables over the layer's levels
};

}  // namespace morvex::storage::branch
