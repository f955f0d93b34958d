// WAL replay into the branch catalog at open.
#include "storage/lifecycle/recovery/open_wal_replay.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "storage/branch/branch_error.h"
#include "storage/commit/commit_error.h"
#include "storage/commit/commit_replay.h"
#include "storage/format/table/block_frame.h"
#include "storage/lifecycle/budget/storage_budget_branch.h"
#include "storage/lifecycle/budget/storage_pressure_collect.h"
#include "storage/lifecycle/rewrite/flush_drain.h"
#include "storage/lifecycle/rewrite/flush_request.h"

namespace morvex::storage::lifecycle::recovery {

namespace {

void add_saturating(uint64_t& counter, uint64_t amount) {
  counter = amount > std::numeric_limits<uint64_t>::max() - counter ? std::numeric_limits<uint64_t>::max()
                                                                      : counter + amount;
}

// The replay's running state; the visitor closes over one of these.
struct ReplayPass {
  ReplayPass(const LifecycleReplayDurableContext& context_in, LifecycleBranchCatalog& catalog_in,
             const commit::CommitRuntimeConfig& commit_config_in, commit::CommitFactAllocator& allocator_in,
             commit::VisibleVersionTracker& tracker_in,
             const std::shared_ptr<commit::CommitUnresolvedDurableGate>& gate_in, std::optional<uint64_t> limit,
             commit::CommitDurability durability_in)
      : context(context_in), catalog(catalog_in), commit_config(commit_config_in), allocator(allocator_in),
        tracker(tracker_in), gate(gate_in), replay_limit(limit), durability(durability_in) {}

  const LifecycleReplayDurableContext& context;
  LifecycleBranchCatalog& catalog;
  const commit::CommitRuntimeConfig& commit_config;
  commit::CommitFactAllocator& allocator;
  commit::VisibleVersionTracker& tracker;
  const std::shared_ptr<commit::CommitUnresolvedDurableGate>& gate;
  std::optional<uint64_t> replay_limit;
  commit::CommitDurability durability = commit::CommitDurability::Standard;

  std::optional<core::CommitVersion> highest_seen;
  std::optional<core::CommitVersion> last_visited;
  // One view per branch for the whole pass: the rows a branch held before the
  // replay are what a record is classified against. Each view's classifier
  // lives as long, so consecutive records reuse the table blocks it read.
  struct BranchReplayView {
    explicit BranchReplayView(branch::BranchReadView captured) : view(std::move(captured)), classifier(view) {}
    BranchReplayView(const BranchReplayView&) = delete;
    BranchReplayView& operator=(const BranchReplayView&) = delete;

    branch::BranchReadView view;
    branch::OwnRowClassifier classifier;
  };
  std::map<core::BranchId, BranchReplayView> views;
  LifecycleWalReplayOutcome outcome;
  std::optional<LifecycleError> failure;

  LifecycleResult<void> check_order(core::CommitVersion version) {
    if (last_visited && version <= *last_visited) return std::unexpected(LifecycleError::recovery_failed(kWalNotOrdered));
    last_visited = version;
    return {};
  }

  LifecycleResult<void> visit(format::wal::WalRecord&& record) {
    const core::CommitVersion version = record.commit_version();
    const core::BranchId branch_id = record.branch_id();
    if (replay_limit && version.get() > *replay_limit) return {};
    if (!highest_seen || version > *highest_seen) highest_seen = version;
    auto descriptor = catalog.lookup(branch_id);
    if (!descriptor) return std::unexpected(LifecycleError::recovery_failed(kWalUnknownBranch));
    if (descriptor->status == LifecycleBranchStatus::Deleted) {
      if (!descriptor->deleted_at || version > *descriptor->deleted_at) {
        return std::unexpected(LifecycleError::recovery_failed(kWalDeletedBranch));
      }
      return check_order(version);
    }
    MORVEX_TRY(check_order(version));
    // At or below the creation, the record belongs to an earlier incarnation of the id.
    if (descriptor->created_at && version <= *descriptor->created_at) return {};
    const commit::CommitBranchDescriptor* registered = catalog.registry().find(branch_id);
    if (!registered) {
      return std::unexpected(LifecycleError::commit_runtime_failed(commit::CommitRuntimeError::branch_not_found(branch_id)));
    }
    const uint64_t generation = registered->generation;
    MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state, catalog.branch_state_mut(branch_id, generation));
    auto view = views.find(branch_id);
    if (view == views.end()) {
      auto captured = state->capture_read_view();
      if (!captured) return std::unexpected(LifecycleError::branch_runtime_failed(std::move(captured.error())));
      view = views.try_emplace(branch_id, std::move(*captured)).first;
    }
    const commit::CommitReplayRequest request = commit::CommitReplayRequest::from_wal_record(std::move(record), durability);
    commit::CommitReplayRuntime runtime{commit_config, allocator, *state, tracker, gate};
    auto replayed = runtime.replay_with_classifier(request, view->second.classifier);
    if (!replayed) return std::unexpected(LifecycleError::commit_runtime_failed(std::move(replayed.error())));
    add_saturating(outcome.records_replayed, 1);
    if (replayed->disposition == commit::CommitReplayDisposition::Applied) {
      add_saturating(outcome.records_applied, 1);
    } else {
      add_saturating(outcome.records_already_installed, 1);
    }
    add_saturating(outcome.rows_in_replayed_records, replayed->payload_row_count);
    add_saturating(outcome.rows_applied, replayed->applied_row_count);
    if (replayed->resolved_unresolved) add_saturating(outcome.settled_unresolved_commits, 1);
    return flush_replayed_state_if_over_threshold(catalog, branch_id, generation, context);
  }
};

// Whether the memtable about to rotate may stay frozen for the open's flush: the rotation fits the
// branch's frozen budget (bytes and count), as a rotation of a running branch must, and the frozen
// list stays within the backlog that holds writes back until a flush.
bool replay_rotation_may_stay_frozen(const branch::BranchLocalState& state,
                                     const LifecycleReplayDurableContext& context) {
  if (!context.keep_rotated_frozen || context.budget == nullptr) return false;
  if (state.frozen().size() + 1 > kFrozenBacklogLimit) return false;
  return budget::require_rotate_budget(*context.budget, state).has_value();
}

// Flushes every frozen memtable of the branch into a level-0 table object, recorded as flushed.
LifecycleResult<void> flush_replayed_frozen_inline(branch::BranchLocalState& state, const core::BranchId& branch_id,
                                                   const LifecycleReplayDurableContext& context) {
  if (state.frozen().empty()) return {};
  MORVEX_ASSIGN_OR_RETURN(const FlushDrainRequest request, flush_drain_request_for_branch(branch_id));
  const auto codec = context.config.compress_table_blocks ? format::table::TableBlockCodec::Zstd
                                                          : format::table::TableBlockCodec::None;
  LifecycleDurableTableCatalog& table_catalog = context.table_catalog;
  const FlushStepContext steps{
      .flush = durable_flush_step(context.table_objects, context.table_objects, context.budget,
                                  context.config.data_block_bytes, codec),
      .after_flush = [&table_catalog](branch::BranchLocalState&, const FlushFrozenOutcome& flushed,
                                      MaintenanceOutcome converted) -> LifecycleResult<MaintenanceOutcome> {
        if (!flushed.install_report) return converted;
        // Recorded as flushed tables whose manifest publication is owed.
        for (const auto& table : flushed.tables) {
          if (!table.object_facts) continue;
          MORVEX_TRY(table_catalog.record_table_with_provenance(
              table.table_identity, *table.object_facts, format::table_manifest::TableManifestTableProvenance::flushed()));
        }
        return converted;
      }};
  MORVEX_ASSIGN_OR_RETURN(const FlushDrainOutcome drain, flush_branch_drain_with(state, request, steps));
  const MaintenanceOutcome outcome = drain.maintenance_outcome();
  if (outcome.is_failed()) {
    if (outcome.source_error) return std::unexpected(*outcome.source_error);
    if (drain.first_error) return std::unexpected(*drain.first_error);
    return std::unexpected(LifecycleError::maintenance_task_failed(kReplayFlushWithoutSource));
  }
  return {};
}

}  // namespace

LifecycleResult<void> flush_replayed_state_if_over_threshold(LifecycleBranchCatalog& catalog,
                                                             const core::BranchId& branch_id, uint64_t generation,
                                                             const LifecycleReplayDurableContext& context) {
  MORVEX_ASSIGN_OR_RETURN(branch::BranchLocalState * state, catalog.branch_state_mut(branch_id, generation));
  const uint64_t rotation = state->config().active_rotation_bytes;
  // Half the usual rotation size, rounded up.
  const bool full = state->active().approximate_size_bytes() >= rotation - rotation / 2;
  if (!context.keep_rotated_frozen) {
    if (full) (void)state->rotate_active();
    return flush_replayed_frozen_inline(*state, branch_id, context);
  }
  // Memtables kept frozen wait for the open's flush, not for the next record; when the next
  // rotation does not fit beside them they are flushed here, and the rotated one is kept if it
  // then fits.
  if (!full) return {};
  if (!replay_rotation_may_stay_frozen(*state, context)) {
    MORVEX_TRY(flush_replayed_frozen_inline(*state, branch_id, context));
  }
  const bool keep = replay_rotation_may_stay_frozen(*state, context);
  (void)state->rotate_active();
  if (keep) return {};
  return flush_replayed_frozen_inline(*state, branch_id, context);
}

LifecycleResult<LifecycleWalReplayOutcome> replay_wal_into_catalog(
    service::WalService& wal, const LifecycleReplayDurableContext& context, LifecycleBranchCatalog& catalog,
    const commit::CommitRuntimeConfig& commit_config, commit::CommitFactAllocator& allocator,
    commit::VisibleVersionTracker& visible, const std::shared_ptr<commit::CommitUnresolvedDurableGate>& gate,
    const LifecycleRecoveryOutcome& recovered, StorageMode storage_mode,
    std::optional<core::CommitVersion> checkpoint_watermark) {
  const core::CommitVersion before = visible.visible();
  // The executor advances a tracker of its own per replayed commit; the
  // runtime's version moves once, below, so the outcome can tell whether this
  // replay raised it.
  commit::VisibleVersionTracker tracker(before);
  // A lossy recovery that lost data replays every record: completion shows
  // only the prefix it can vouch for, and the more it holds the longer that is.
  const std::optional<uint64_t> limit =
      recovered.wal.lossy_prefix ? std::nullopt : recovered.wal.contiguous_end;
  ReplayPass pass(context, catalog, commit_config, allocator, tracker, gate, limit,
                  storage_mode == StorageMode::DurableLocalAlways ? commit::CommitDurability::Always
                                                                   : commit::CommitDurability::Standard);
  auto visited = wal.visit_records_after(recovered.wal.replay_floor, [&pass](format::wal::WalRecord&& record) {
    auto step = pass.visit(std::move(record));
    if (step) return service::WalVisitControl::Continue;
    pass.failure = std::move(step.error());
    return service::WalVisitControl::Stop;
  });
  if (pass.failure) return std::unexpected(std::move(*pass.failure));
  if (!visited) {
    return std::unexpected(
        LifecycleError::lower_layer_with(LifecycleLowerLayer::Service, "WAL service failed", std::move(visited.error())));
  }

  core::CommitVersion settled = checkpoint_watermark.value_or(core::CommitVersion(0));
  if (pass.highest_seen) settled = std::max(settled, *pass.highest_seen);
  for (const auto& descriptor : catalog.list_branches(false)) {
    MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, catalog.branch_state(descriptor.branch_id));
    if (state->max_commit_version()) settled = std::max(settled, *state->max_commit_version());
  }
  for (const auto& descriptor : catalog.list_branches(true)) {
    if (descriptor.fork_origin) settled = std::max(settled, descriptor.fork_origin->fork_version);
    if (descriptor.created_at) settled = std::max(settled, *descriptor.created_at);
    if (descriptor.deleted_at) settled = std::max(settled, *descriptor.deleted_at);
  }

  std::optional<core::Timestamp> floor = allocator.timestamp_floor();
  if (recovered.last_commit_timestamp && (!floor || *recovered.last_commit_timestamp > *floor)) {
    floor = recovered.last_commit_timestamp;
  }
  // Records left unreplayed above the limit are still in the log: no later
  // commit may take one of their versions.
  core::CommitVersion allocated = settled;
  if (recovered.wal.highest_version) allocated = std::max(allocated, core::CommitVersion(*recovered.wal.highest_version));
  allocator = commit::CommitFactAllocator(std::max(allocator.last_allocated(), allocated), floor, allocator.source());

  LifecycleWalReplayOutcome outcome = std::move(pass.outcome);
  outcome.visible_before = before;
  outcome.recovery_health = recovered.health;
  if (before < settled) {
    visible = commit::VisibleVersionTracker(settled);
    outcome.status = LifecycleWalReplayStatus::Advanced;
    outcome.visible_after = settled;
  } else {
    outcome.status = LifecycleWalReplayStatus::Unchanged;
    outcome.visible_after = before;
  }
  return outcome;
}

}  // namespace morvex::storage::lifecycle::recovery
