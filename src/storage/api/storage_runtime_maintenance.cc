// Explicit maintenance: the entry checks (open slot, scope against kind, a
// nonzero branch that exists), then the lifecycle operations of the runtime
// behind the slot, each under the runtime lock, answered with a summary.
// Kinds that go through the maintenance queue are queued and run in the same
// call; nothing is left queued for later except what the WAL-growth policy
// queues and the WAL reclaim a durable flush queues, for which the background
// controller is woken.
#include <mutex>
#include <optional>
#include <type_traits>

#include "storage/api/map_lower_error.h"
#include "storage/api/runtime_access.h"
#include "storage/api/storage_maintenance.h"
#include "storage/api/storage_runtime.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/reclaim/retention_decision.h"
#include "storage/lifecycle/reclaim/retention_proof.h"
#include "storage/lifecycle/reclaim/retention_snapshot_pruning.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"

namespace morvex::storage::api {
namespace {

using lifecycle::LifecycleCacheRuntime;
using lifecycle::LifecycleError;
using lifecycle::MaintenanceOutcome;
using lifecycle::MaintenanceOutcomeStatus;
using lifecycle::MaintenanceTaskRequest;
using lifecycle::durable::LifecycleDurableLocalRuntime;
using MaintenanceKind = StorageMaintenanceKind;

// The frozen memtables an explicit flush takes after its own: the most a
// branch's frozen list holds.
constexpr uint32_t kMaxFollowingFlushes = 32;

// Moves a lifecycle result into the API's result type, mapping the error on the way. The void case
// needs its own branch: a successful void result has no value to hand on, and `if constexpr` keeps
// the other return from being compiled for it.
template <class T>
ApiResult<T> maintenance_result(lifecycle::LifecycleResult<T> result) {
  if (!result) return std::unexpected(map_lifecycle_error(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}

// Gives the deferral text for the kinds run_cache turns down, and an empty view for the kinds it
// carries out. A kind newly refused in run_cache needs its text here too, or its deferral carries
// an empty reason.
std::string_view cache_refusal(MaintenanceKind kind) {
  switch (kind) {
    case MaintenanceKind::Checkpoint: return "cache runtime does not support durable checkpoint maintenance";
    case MaintenanceKind::Retention: return "cache runtime does not support durable retention maintenance";
    case MaintenanceKind::SnapshotPruning: return "cache runtime does not support durable snapshot pruning maintenance";
    case MaintenanceKind::Reclaim: return "cache runtime does not support durable reclaim maintenance";
    case MaintenanceKind::Quarantine: return "cache runtime does not support durable quarantine maintenance";
    case MaintenanceKind::Purge: return "cache runtime does not support durable purge maintenance";
    case MaintenanceKind::Repair: return "cache runtime does not support quarantine repair maintenance";
    default: return {};
  }
}

// The storage pressure of either runtime kind (the durable measure can fail).
ApiResult<lifecycle::LifecycleStoragePressure> pressure_of(LifecycleCacheRuntime& runtime,
                                                           const core::BranchId& branch_id) {
  return runtime.storage_pressure_for_branch(branch_id);
}
ApiResult<lifecycle::LifecycleStoragePressure> pressure_of(LifecycleDurableLocalRuntime& runtime,
                                                                            const core::BranchId& branch_id) {
  return maintenance_result(runtime.maintenance_queue().storage_pressure_for_branch(branch_id));
}
// The entries the maintenance templates below call, for either runtime kind:
// the in-memory runtime's own, the durable runtime's parts.
LifecycleCacheRuntime& queue_of(LifecycleCacheRuntime& runtime) { return runtime; }
// Returns the durable runtime's part by value, where the in-memory overload returns the runtime
// itself by reference. The templates call a method on the result within the same expression, so
// both forms fit.
lifecycle::durable::DurableMaintenanceQueue queue_of(LifecycleDurableLocalRuntime& runtime) {
  return runtime.maintenance_queue();
}
LifecycleCacheRuntime& explicit_of(LifecycleCacheRuntime& runtime) { return runtime; }
lifecycle::durable::DurableExplicitMaintenance explicit_of(LifecycleDurableLocalRuntime& runtime) {
  return runtime.explicit_maintenance();
}
LifecycleCacheRuntime& inline_of(LifecycleCacheRuntime& runtime) { return runtime; }
lifecycle::durable::DurableInlineMaintenance inline_of(LifecycleDurableLocalRuntime& runtime) {
  return runtime.inline_maintenance();
}
// The two runtimes name this accessor differently, which is why the follow-up goes through an
// overload. Both return a reference, and the follow-up uses it while it holds the runtime lock.
const core::BranchId& seeded_of(const LifecycleCacheRuntime& runtime) { return runtime.seeded_branch_id(); }
const core::BranchId& seeded_of(const LifecycleDurableLocalRuntime& runtime) {
  return runtime.seed_branch_id();
}

// After a flush: when the seeded branch's pressure names a level-0 compaction
// of the flushed branch, that compaction is queued and run at once. Its own
// outcome is not reported; only its failure is.
template <class Runtime>
ApiResult<void> run_flush_follow_up(const RuntimeSlot<Runtime>& slot, const core::BranchId& flushed) {
  // Takes the runtime lock itself, so flush calls it only after its own locked block has closed.
  // The lock then stays held from the pressure reading to the end of the compaction, so the queued
  // task is run under the same lock that queued it.
  detail::LockedRuntime locked(slot);
  Runtime& runtime = locked.runtime();
  MORVEX_ASSIGN_OR_RETURN(const lifecycle::LifecycleStoragePressure pressure,
                          pressure_of(runtime, seeded_of(runtime)));
  const auto& task = pressure.task;
  // The tag is tested before level and branch_id, which are compared only for a table-level scope.
  // Anything else is a normal end with nothing queued: after a flush of branch B, a pressure that
  // names level 0 of branch A, or level 1 of B, returns success here.
  if (!task || task->kind != lifecycle::MaintenanceTaskKind::Compaction ||
      task->scope.tag != lifecycle::MaintenanceTaskScope::Tag::TableLevel || task->scope.level != 0 ||
      task->scope.branch_id != flushed) {
    return {};
  }
  MORVEX_ASSIGN_OR_RETURN(
      const lifecycle::MaintenanceEnqueueReceipt receipt,
      maintenance_result(queue_of(runtime).enqueue_maintenance(MaintenanceTaskRequest::compaction(flushed, 0))));
  // Runs the task by the id on the receipt, not whatever stands first in the queue, so other
  // queued work is left where it is.
  MORVEX_ASSIGN_OR_RETURN(const std::optional<MaintenanceOutcome> ran,
                          maintenance_result(inline_of(runtime).run_compaction_maintenance_task(receipt.task_id)));
  // Unlike enqueue_and_run, which reports a missing outcome as a deferral, this treats it as an
  // error: the task was queued a moment ago under the same lock.
  if (!ran) {
    return std::unexpected(StorageApiError::invalid_runtime_state("flush follow-up compaction task was not runnable"));
  }
  // A deferred compaction counts as success here. Any other status but Completed becomes an error,
  // and flush then returns that error in place of its summary, although the flushed tables are
  // already installed.
  if (ran->status != MaintenanceOutcomeStatus::Completed && ran->status != MaintenanceOutcomeStatus::Deferred) {
    return std::unexpected(StorageApiError::invalid_runtime_state("flush follow-up compaction did not complete"));
  }
  return {};
}

// Queues `task` and runs exactly that task with `run`; no outcome (the task
// stayed queued) is a deferral with `deferred_reason`.
template <class Runtime, class Run>
ApiResult<MaintenanceSummary> enqueue_and_run(const RuntimeSlot<Runtime>& slot, const StorageMaintenanceRequest& request,
                                              MaintenanceTaskRequest task, Run&& run,
                                              std::string_view deferred_reason) {
  // Declared outside the locked block so that the summary is built after the lock is released.
  std::optional<MaintenanceOutcome> outcome;
  {
    // One lock covers both the enqueue and the run, so no other holder of the lock can take the
    // task in between. An error from either step returns at once, and leaving the block releases
    // the lock.
    detail::LockedRuntime locked(slot);
    MORVEX_ASSIGN_OR_RETURN(const lifecycle::MaintenanceEnqueueReceipt receipt,
                            maintenance_result(queue_of(locked.runtime()).enqueue_maintenance(std::move(task))));
    // Two layers come back: a failed run returns its error from here, while a run that had nothing
    // to report leaves `outcome` empty and is answered as a deferral below.
    MORVEX_ASSIGN_OR_RETURN(outcome, maintenance_result(run(locked.runtime(), receipt.task_id)));
  }
  if (!outcome) return deferred_maintenance_summary(request, deferred_reason);
  return map_maintenance_summary(request, *outcome);
}

// Freezes the branch's active memtable, flushes the frozen ones, then runs the level-0 follow-up
// and wakes the background. The request must carry a scope: it is dereferenced unchecked, so the
// entry check in StorageRuntime::maintenance has to come first.
template <class Runtime>
ApiResult<MaintenanceSummary> flush(const RuntimeSlot<Runtime>& slot, const StorageMaintenanceRequest& request) {
  const core::BranchId& branch_id = *request.scope;
  MORVEX_ASSIGN_OR_RETURN(const lifecycle::FlushFrozenRequest flush_request, flush_request_for_boundary(branch_id));
  std::optional<lifecycle::FlushFrozenOutcome> flushed;
  {
    detail::LockedRuntime locked(slot);
    // Rotation comes first because flush_frozen works on frozen memtables only; without it the
    // rows still in the active memtable would not be part of this flush.
    MORVEX_TRY(maintenance_result(explicit_of(locked.runtime()).rotate_active_for_flush(branch_id)));
    MORVEX_ASSIGN_OR_RETURN(flushed, maintenance_result(explicit_of(locked.runtime()).flush_frozen(flush_request)));
    // A flush takes the oldest frozen memtable; one frozen before the rotation
    // (a backlog, or a background flush this one raced) would leave the
    // rotated rows in memory with no commit left to queue their flush. The
    // rest follow, oldest first, until one installs nothing, under the same
    // lock (no writer adds to the list meanwhile), and never more than a
    // frozen list holds.
    bool installed = flushed->install_report.has_value();
    // With two older memtables frozen before the rotated one, the first call above takes the
    // oldest, passes 0 and 1 take the other two, and pass 2 installs nothing and ends the loop. If
    // the first call installed nothing, the loop does not run at all. With the first call counted,
    // one request makes at most 33 flush calls.
    for (uint32_t more = 0; installed && more < kMaxFollowingFlushes; ++more) {
      MORVEX_ASSIGN_OR_RETURN(const lifecycle::FlushFrozenOutcome next,
                              maintenance_result(explicit_of(locked.runtime()).flush_frozen(flush_request)));
      installed = next.install_report.has_value();
    }
  }
  MORVEX_TRY(run_flush_follow_up(slot, branch_id));
  // A durable flush that published its tables queues the flush watermark and
  // the WAL truncation they allow; the background runs them.
  if constexpr (std::is_same_v<Runtime, LifecycleDurableLocalRuntime>) {
    // Testing the first outcome is enough, since the later flushes run only when the first one
    // installed tables.
    if (flushed->install_report.has_value()) slot.notify_background_drain();
  }
  // The summary describes the first flush only. The flushes in the loop show up in the answer only
  // if one of them fails, and then as the request's error.
  return map_maintenance_summary(request, flushed->maintenance_outcome());
}

// Calls the drain directly instead of queuing a task, and holds the lock for the whole of it. The
// drain request is created before the lock is taken, so one that cannot be built is refused
// without waiting for the runtime. The scope must be set, as in flush.
template <class Runtime>
ApiResult<MaintenanceSummary> compaction(const RuntimeSlot<Runtime>& slot, const StorageMaintenanceRequest& request) {
  const core::BranchId& branch_id = *request.scope;
  MORVEX_ASSIGN_OR_RETURN(
      const lifecycle::LifecycleCompactionDrainRequest drain,
      maintenance_result(lifecycle::LifecycleCompactionDrainRequest::create(branch_id, compaction_identity_for_boundary(branch_id))));
  detail::LockedRuntime locked(slot);
  MORVEX_ASSIGN_OR_RETURN(
      const lifecycle::LifecycleCompactionDrainOutcome drained,
      maintenance_result(explicit_of(locked.runtime()).compact_branch_tables_to_fixed_point(drain)));
  return map_maintenance_summary(request, drained.maintenance_outcome());
}

// Goes through the queue for both runtimes: the task is queued for the scoped branch and run by
// its id. The lambda takes Runtime& and reaches the entry through inline_of, so one body serves
// the in-memory and the durable case.
template <class Runtime>
ApiResult<MaintenanceSummary> materialization(const RuntimeSlot<Runtime>& slot,
                                              const StorageMaintenanceRequest& request) {
  return enqueue_and_run(
      slot, request, MaintenanceTaskRequest::materialization_layer(*request.scope, 0),
      [](Runtime& runtime, uint64_t task_id) {
        return inline_of(runtime).run_materialization_maintenance_task(task_id);
      },
      "materialization maintenance was deferred");
}

// Kinds the in-memory runtime cannot carry out are answered with a deferred summary, which is a
// successful result, so a caller has to read the summary to learn that nothing was done.
ApiResult<MaintenanceSummary> run_cache(const StorageRuntime& storage, const CacheRuntimeSlot& slot,
                                        const StorageMaintenanceRequest& request) {
  switch (request.kind) {
    case MaintenanceKind::Checkpoint:
    case MaintenanceKind::Retention:
    case MaintenanceKind::SnapshotPruning:
    case MaintenanceKind::Reclaim:
      return deferred_maintenance_summary(request, cache_refusal(request.kind));
    case MaintenanceKind::Quarantine:
    case MaintenanceKind::Purge:
    case MaintenanceKind::Repair:
      // An invalid or unknown branch is still an error here.
      MORVEX_TRY(map_maintenance_task_request(storage, request));
      // The task mapped just above is thrown away; the mapping is called only for its checks, so a
      // bad scope fails here as it does on a durable runtime.
      return deferred_maintenance_summary(request, cache_refusal(request.kind));
    case MaintenanceKind::Flush: return flush(slot, request);
    case MaintenanceKind::Compaction: return compaction(slot, request);
    case MaintenanceKind::Materialization: return materialization(slot, request);
    // The lock is taken and released with nothing done under it, so the request still waits for
    // whoever holds the runtime. The answer is then a fixed outcome whose action says there is no
    // WAL.
    case MaintenanceKind::WalGrowth: {
      { detail::LockedRuntime locked(slot); }
      lifecycle::LifecycleWalGrowthOutcome no_wal;
      no_wal.action = kWalGrowthActionNoWal;
      return wal_growth_maintenance_summary(request, no_wal);
    }
  }
  // Each case above returns, so this is reached only by a kind value that matches none of them,
  // such as an integer cast to the enum.
  return std::unexpected(StorageApiError::invalid_argument("kind", "unknown maintenance kind"));
}

// The checkpoint outcome's facts the summary copies: the published snapshot
// id, the WAL segment the manifest now records, the rows written, and whether
// a published and recorded snapshot with rows failed its flush-watermark
// follow-up.
MaintenanceSummary checkpoint_summary(const StorageMaintenanceRequest& request,
                                      const lifecycle::LifecycleCheckpointOutcome& outcome) {
  MaintenanceSummary summary = map_maintenance_summary(request, outcome.maintenance_outcome());
  summary.checkpoint_snapshot_id = outcome.snapshot_id;
  summary.checkpoint_second_id = outcome.active_wal_segment;
  summary.checkpoint_value = outcome.row_count;
  // Both conditions must hold: a failed watermark with 12 rows sets the flag, while the same
  // status with 0 rows leaves it false.
  summary.checkpoint_flag =
      outcome.status == lifecycle::LifecycleCheckpointStatus::FlushWatermarkFailed && outcome.row_count > 0;
  return summary;
}

ApiResult<MaintenanceSummary> durable_checkpoint(const DurableRuntimeSlot& slot,
                                                 const StorageMaintenanceRequest& request) {
  std::optional<lifecycle::LifecycleCheckpointOutcome> checkpointed;
  {
    detail::LockedRuntime locked(slot);
    // A checkpoint may come without a scope and then uses the seed branch, which is read from the
    // runtime and therefore only once the lock is held. The id is a copy, not a reference into the
    // runtime.
    const core::BranchId branch_id = request.scope.value_or(locked.runtime().seed_branch_id());
    MORVEX_ASSIGN_OR_RETURN(
        checkpointed, maintenance_result(locked.runtime().explicit_maintenance().checkpoint_for_explicit_maintenance(
                          branch_id, false)));
  }
  // The optional always holds a value here, because a failed checkpoint has already returned from
  // inside the block.
  return checkpoint_summary(request, *checkpointed);
}

// Retention, snapshot pruning and reclaim: live snapshot 1, a fresh proof allowed.
ApiResult<MaintenanceSummary> durable_retention(const DurableRuntimeSlot& slot,
                                                const StorageMaintenanceRequest& request) {
  // The global scope set here is the one plain Retention keeps; the two lines below replace it for
  // the other kinds. The remaining fields are the same for all three.
  lifecycle::LifecycleRetentionRequest retention{.keep_latest_snapshots = 1,
                                                 .scope = lifecycle::LifecycleRetentionScope::global(),
                                                 .allow_degraded_health = true};
  using lifecycle::LifecycleRetentionScope;
  if (request.kind == MaintenanceKind::SnapshotPruning) retention.scope = LifecycleRetentionScope::snapshot_objects();
  // Reclaim is the only one of the three kinds that reads the request's scope, and it does so
  // unchecked, relying on the entry check.
  if (request.kind == MaintenanceKind::Reclaim) retention.scope = LifecycleRetentionScope::table_objects(*request.scope);
  MaintenanceOutcome outcome;
  {
    detail::LockedRuntime locked(slot);
    // Only snapshot pruning has its own call. Reclaim takes the same prove_retention path as
    // Retention and differs from it just in the scope set above.
    if (request.kind == MaintenanceKind::SnapshotPruning) {
      MORVEX_ASSIGN_OR_RETURN(const lifecycle::LifecycleSnapshotPruningOutcome pruned,
                              maintenance_result(locked.runtime().explicit_maintenance().prune_snapshots(retention)));
      outcome = pruned.maintenance_outcome();
    } else {
      MORVEX_ASSIGN_OR_RETURN(const lifecycle::LifecycleRetentionOutcome proven,
                              maintenance_result(locked.runtime().explicit_maintenance().prove_retention(retention)));
      outcome = proven.maintenance_outcome();
    }
  }
  return map_maintenance_summary(request, outcome);
}

// Quarantine, purge and repair share one shape: map the request to a task, which may refuse it
// before the lock is taken, then queue it and run it by id through the matching reclaim entry.
// `storage` is passed along for that mapping alone.
ApiResult<MaintenanceSummary> run_durable(const StorageRuntime& storage, const DurableRuntimeSlot& slot,
                                          const StorageMaintenanceRequest& request) {
  switch (request.kind) {
    case MaintenanceKind::Checkpoint: return durable_checkpoint(slot, request);
    case MaintenanceKind::Flush: return flush(slot, request);
    case MaintenanceKind::Compaction: return compaction(slot, request);
    case MaintenanceKind::Materialization: return materialization(slot, request);
    case MaintenanceKind::Retention:
    case MaintenanceKind::SnapshotPruning:
    case MaintenanceKind::Reclaim:
      return durable_retention(slot, request);
    case MaintenanceKind::Quarantine: {
      MORVEX_ASSIGN_OR_RETURN(MaintenanceTaskRequest task, map_maintenance_task_request(storage, request));
      return enqueue_and_run(
          slot, request, std::move(task),
          [](LifecycleDurableLocalRuntime& runtime, uint64_t task_id) {
            return runtime.reclaim().run_quarantine_maintenance_task(task_id);
          },
          "quarantine maintenance was deferred");
    }
    case MaintenanceKind::Purge: {
      MORVEX_ASSIGN_OR_RETURN(MaintenanceTaskRequest task, map_maintenance_task_request(storage, request));
      return enqueue_and_run(
          slot, request, std::move(task),
          [](LifecycleDurableLocalRuntime& runtime, uint64_t task_id) {
            return runtime.reclaim().run_purge_maintenance_task(task_id);
          },
          "purge maintenance was deferred");
    }
    case MaintenanceKind::Repair: {
      MORVEX_ASSIGN_OR_RETURN(MaintenanceTaskRequest task, map_maintenance_task_request(storage, request));
      return enqueue_and_run(
          slot, request, std::move(task),
          [](LifecycleDurableLocalRuntime& runtime, uint64_t task_id) {
            return runtime.reclaim().run_quarantine_repair_maintenance_task(task_id);
          },
          "repair maintenance was deferred");
    }
    case MaintenanceKind::WalGrowth: {
      std::optional<lifecycle::LifecycleWalGrowthOutcome> evaluated;
      {
        detail::LockedRuntime locked(slot);
        MORVEX_ASSIGN_OR_RETURN(evaluated, maintenance_result(locked.runtime().commits().evaluate_wal_growth_policy()));
      }
      const auto action = map_wal_growth_action(evaluated->action);
      // Wakes the drain only when the policy's answer refers to queued work. The controller and
      // the drain are both optional, and the controller is tested before it is dereferenced;
      // without either, the request still succeeds and gives no wake-up. The locked block has
      // closed by now, so the drain is not woken while this call holds the runtime.
      if ((action == MaintenanceWalGrowthAction::Enqueued || action == MaintenanceWalGrowthAction::Coalesced) &&
          slot.controller().has_value() && slot.background_drain() != nullptr) {
        slot.controller()->notify_drain(BackgroundRuntimeController::kDrainPriority, slot.background_drain());
      }
      return wal_growth_maintenance_summary(request, *evaluated);
    }
  }
  // Reached only by a kind value without a case above, as in run_cache.
  return std::unexpected(StorageApiError::invalid_argument("kind", "unknown maintenance kind"));
}

}  // namespace

// Builds the queue task for quarantine, purge and repair; both run_cache and run_durable call it.
// Any other kind is refused, materialization included, since that one builds its own task.
ApiResult<lifecycle::MaintenanceTaskRequest> map_maintenance_task_request(const StorageRuntime& runtime,
                                                                         const StorageMaintenanceRequest& request) {
  // A default-constructed BranchId stands for the all-zero id, so comparing with it is the whole
  // test.
  const auto nonzero = [](const core::BranchId& id) -> ApiResult<void> {
    if (id == core::BranchId()) {
      return std::unexpected(StorageApiError::invalid_argument("branch_id", "branch id must not be all zero"));
    }
    return {};
  };
  MaintenanceTaskRequest task;
  switch (request.kind) {
    case MaintenanceKind::Quarantine:
      // The quarantine task takes no branch, so a scope in the request is not looked at here.
      task = MaintenanceTaskRequest::quarantine();
      break;
    case MaintenanceKind::Purge:
      if (!request.scope) {
        return std::unexpected(
            StorageApiError::invalid_argument("scope", "maintenance task does not support the requested scope"));
      }
      // The zero test precedes the lookup so that an all-zero id is reported as such and not as a
      // failed lookup.
      MORVEX_TRY(nonzero(*request.scope));
      MORVEX_TRY(runtime.describe_branch(*request.scope));
      task = MaintenanceTaskRequest::purge_quarantine(*request.scope);
      break;
    case MaintenanceKind::Repair:
      if (request.scope) {
        // Repair checks only that the id is not zero and does not look the branch up, so a repair
        // can be mapped for a branch the runtime does not describe. Without a scope the task
        // covers the whole family instead.
        MORVEX_TRY(nonzero(*request.scope));
        task = MaintenanceTaskRequest::repair_quarantine(*request.scope);
      } else {
        task = MaintenanceTaskRequest::repair_quarantine_family();
      }
      break;
    default:
      return std::unexpected(StorageApiError::invalid_argument("kind", "maintenance kind is not queued"));
  }
  // Each path that reaches this line has replaced the default-constructed task, because the
  // default case returns. Validating here puts all three kinds through the same check.
  MORVEX_TRY(maintenance_result(task.validate()));
  return task;
}

// The checks run from cheap to costly: open state, scope against kind, zero id, then the branch
// lookup. The code behind run_cache and run_durable dereferences the scope on the strength of
// them, so they must stay ahead of the dispatch.
ApiResult<MaintenanceSummary> StorageRuntime::maintenance(const StorageMaintenanceRequest& request) const {
  MORVEX_TRY(require_open(RuntimeOperation::Maintenance));
  const StorageMaintenanceScopeRule rule = scope_rule(request.kind);
  // Only the two strict rules can refuse. A kind under any other rule passes with or without a
  // scope, and its own code then handles both, as durable_checkpoint does by falling back to the
  // seed branch.
  if ((rule == StorageMaintenanceScopeRule::Branch && !request.scope) ||
      (rule == StorageMaintenanceScopeRule::None && request.scope)) {
    return std::unexpected(
        StorageApiError::invalid_argument("scope", "maintenance task does not support the requested scope"));
  }
  if (request.scope && *request.scope == core::BranchId()) {
    return std::unexpected(StorageApiError::invalid_argument("branch_id", "branch id must not be all zero"));
  }
  // Repair is exempt from the lookup, in line with map_maintenance_task_request, which does not
  // look its branch up either. Purge is looked up here and once more when its task is mapped.
  const bool looked_up = request.scope && request.kind != MaintenanceKind::Repair;
  if (looked_up) MORVEX_TRY(describe_branch(*request.scope));

  // Each accessor gives null when the state holds no slot of that kind. If both do, the request
  // ends in the error below, with the reason used for a runtime that is not open.
  if (const CacheRuntimeSlot* slot = state_->cache_slot()) return run_cache(*this, *slot, request);
  if (const DurableRuntimeSlot* slot = state_->durable_slot()) return run_durable(*this, *slot, request);
  return std::unexpected(StorageApiError::invalid_runtime_state(requires_open_runtime_reason(RuntimeOperation::Maintenance)));
}

}  // namespace morvex::storage::api
