// LifecycleDurableLocalRuntime: the running state of one open durable
// directory, a front over the parts that do the work. It has no public
// constructor: the last phase of the open,
// LifecycleDurableLocalShell::complete_recovery (complete_recovery.cc),
// builds it from the recovered shell and the parts borrow it from then on
// (a part is one reference: nothing to allocate, no lock of its own).
//
// Each part is a class over the runtime with its own header and files; each
// line names what the part does and the state it keeps, which the other parts
// only read, but for what the line names:
//   DurableCommits             the single commit, commit groups, the WAL's
//                              flush, timer and publication cover, the write
//                              throttle and the WAL growth policy
//                              (durable_commits.h); the commit parts (the
//                              close closes the WAL, the truncation selector
//                              rotates its active segment)
//   DurableMaintenanceQueue    the one entry that queues a task, health, the
//                              pressure the commit path measures and
//                              post-commit scheduling (maintenance_queue.h)
//   DurableBackground          the background selectors: checkpoint, WAL
//                              truncation, flush watermark, cache preheat,
//                              flush and table rewrite (durable_background.h);
//                              the preheat progress (a sweep, a flush or a
//                              checkpoint asks it for another pass)
//   DurablePublication         the publish phase of a background build and what
//                              a published flush frees (durable_publication.h)
//   DurableInlineMaintenance   queued flushes, compactions and materializations
//                              run to their end on the caller's thread
//                              (durable_inline_maintenance.h)
//   DurableExplicitMaintenance the operations explicit maintenance asks for
//                              (durable_explicit_maintenance.h)
//   DurableReclaim             quarantine purge and repair, the table-object
//                              sweep and retention (durable_reclaim.h); the
//                              in-flight sweep reservations
//   DurableBranchOperations    create, clear, delete, fork (durable_branch_operations.h)
//   DurableClose               the close (durable_close.h); the close outcome
// What several parts change lives here as the shared records: the services
// with the writer lock, the branch parts (lifecycle state, branch catalog,
// release plans, manifest services, durable table catalog, ledger, snapshot
// publisher, guards, write admission, health), the maintenance executor
// (every part starts and finishes its own tasks on it; only the queue adds
// one), the checkpoint schedule and the owed flush watermark. The open plan
// and outcome, the seed branch and the WAL replay are fixed at open. The
// runtime is the DurableCommitRuntimeHooks the commit path calls; each hook
// hands the call to its part.
//
// Threads: the storage API keeps the runtime behind its runtime mutex and
// calls every method, of the front and of the parts, with that mutex held;
// none takes it. Shared with threads that do not hold it (each locks or swaps
// itself): the budget ledger, the in-flight registries, the publish flags,
// the maintenance clock, the snapshot publisher's registry, the published
// visible version, the guard set, the unresolved gate and the service handles
// (clones of one backend). The one entry called without the runtime lock is
// DurableCommits::flush_wal_on_timer: it touches only the WAL service's
// append buffer, which has a lock of its own.
//
// Members are in complete_recovery.cc (the runtime built from the shell) and
// runtime.cc (the read views and the last commit timestamp).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/branch.h"
#include "core/time.h"
#include "core/version.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/commit/commit_batch.h"
#include "storage/commit/commit_outcome.h"
#include "storage/lifecycle/budget/storage_pressure.h"
#include "storage/lifecycle/budget/wal_growth.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/checkpoint/checkpoint_flush_watermark.h"
#include "storage/lifecycle/checkpoint/checkpoint_outcome.h"
#include "storage/lifecycle/durable/background_step.h"
#include "storage/lifecycle/durable/branch_parts.h"
#include "storage/lifecycle/durable/cache_preheat_progress.h"
#include "storage/lifecycle/durable/checkpoint_schedule.h"
#include "storage/lifecycle/durable/commit_execution.h"
#include "storage/lifecycle/durable/commit_parts.h"
#include "storage/lifecycle/durable/durable_background.h"
#include "storage/lifecycle/durable/durable_branch_operations.h"
#include "storage/lifecycle/durable/durable_close.h"
#include "storage/lifecycle/durable/durable_commits.h"
#include "storage/lifecycle/durable/durable_explicit_maintenance.h"
#include "storage/lifecycle/durable/durable_inline_maintenance.h"
#include "storage/lifecycle/durable/durable_publication.h"
#include "storage/lifecycle/durable/durable_quarantine_purge.h"
#include "storage/lifecycle/durable/durable_reclaim.h"
#include "storage/lifecycle/durable/maintenance_queue.h"
#include "storage/lifecycle/durable/publish_phase.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/lifecycle_close_outcome.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_clock.h"
#include "storage/lifecycle/maintenance/maintenance_outcome.h"
#include "storage/lifecycle/maintenance/maintenance_task.h"
#include "storage/lifecycle/reclaim/retention_decision.h"
#include "storage/lifecycle/reclaim/retention_proof.h"
#include "storage/lifecycle/reclaim/retention_snapshot_pruning.h"
#include "storage/lifecycle/recovery/open_wal_replay_outcome.h"
#include "storage/lifecycle/recovery_health.h"
#include "storage/lifecycle/rewrite/compaction_drain_outcome.h"
#include "storage/lifecycle/rewrite/compaction_request.h"
#include "storage/lifecycle/rewrite/flush_outcome.h"
#include "storage/lifecycle/rewrite/flush_request.h"
#include "storage/lifecycle/rewrite/in_flight_table_outputs.h"
#include "storage/lifecycle/storage_open_outcome.h"
#include "storage/lifecycle/storage_open_plan.h"
#include "storage/object.h"

namespace morvex::storage::lifecycle::durable {

class LifecycleDurableLocalRuntime final : public DurableCommitRuntimeHooks {
 public:
  LifecycleDurableLocalRuntime(LifecycleDurableLocalRuntime&&) = default;
  LifecycleDurableLocalRuntime& operator=(LifecycleDurableLocalRuntime&&) = delete;
  LifecycleDurableLocalRuntime(const LifecycleDurableLocalRuntime&) = delete;
  LifecycleDurableLocalRuntime& operator=(const LifecycleDurableLocalRuntime&) = delete;
  ~LifecycleDurableLocalRuntime() override = default;

  // --- the parts, each borrowing the runtime for as long as it lives ---
  DurableCommits commits() { return DurableCommits(*this); }
  DurableMaintenanceQueue maintenance_queue() { return DurableMaintenanceQueue(*this); }
  DurableBackground background() { return DurableBackground(*this); }
  DurablePublication publication() { return DurablePublication(*this); }
  DurableInlineMaintenance inline_maintenance() { return DurableInlineMaintenance(*this); }
  DurableExplicitMaintenance explicit_maintenance() { return DurableExplicitMaintenance(*this); }
  DurableReclaim reclaim() { return DurableReclaim(*this); }
  DurableBranchOperations branch_operations() { return DurableBranchOperations(*this); }

  // --- close (DurableClose) ---

  // Ends the runtime's life (DurableClose::close).
  LifecycleResult<LifecycleCloseOutcome> close() { return DurableClose(*this).close(); }
  // Whether a branch's table manifest is being written off the lock (its
  // publish slot held between the publish phase and its finish). The close
  // refuses to run past such a write: it would land after the writer lock
  // was released. The storage API waits for it without the lock.
  bool table_manifest_publication_in_flight() const { return commits_.publish_flags.any_held(); }
  // Set by the first successful close.
  const std::optional<LifecycleCloseOutcome>& close_outcome() const { return close_outcome_; }

  // --- read views ---

  LifecycleResult<branch::BranchReadView> read_view_for_branch(const core::BranchId& branch_id) const;
  void republish_all_branch_snapshots();
  std::shared_ptr<const std::atomic<uint64_t>> published_visible_version() const {
    return commits_.published_visible;
  }
  const branch::SharedBranchReadRegistry& branch_views() const { return branches_.snapshots.registry(); }

  // --- the shared records, read only ---

  const StorageOpenPlan& plan() const { return plan_; }
  const StorageOpenOutcome& open_outcome() const { return open_outcome_; }
  const core::BranchId& seed_branch_id() const { return seed_branch_id_; }
  // The services left in the runtime (its WAL is `commit_parts().wal`).
  const LifecycleDurableLocalServices& services() const { return services_; }
  const DurableBranchParts& branch_parts() const { return branches_; }
  const DurableCommitParts& commit_parts() const { return commits_; }
  const LifecycleStateMachine& lifecycle_state() const { return branches_.lifecycle; }
  const LifecycleBranchCatalog& branch_catalog() const { return branches_.catalog; }
  const LifecycleDurableTableCatalog& table_catalog() const { return branches_.durable_tables; }
  // Drop while the seeded branch has no table manifest on disk. A publish
  // not yet confirmed under the lock counts as none, which only ever keeps a
  // checkpoint from recording a flushed-through id it would not need.
  service::FlushedUnderSnapshot flushed_under_snapshot() const {
    return branches_.durable_tables.published_frontier().contains(seed_branch_id_)
               ? service::FlushedUnderSnapshot::Keep
               : service::FlushedUnderSnapshot::Drop;
  }
  const RecoveryHealth& recovery_health() const { return branches_.recovery_health; }
  const StorageBudgetLedger& budget_ledger() const { return branches_.ledger; }
  const LifecycleMaintenanceExecutor& maintenance_executor() const { return executor_; }
  // The outputs being built off the lock and the objects a background sweep
  // is moving: a table-object sweep keeps both.
  const std::shared_ptr<InFlightTableOutputs>& in_flight_table_outputs() const { return in_flight_outputs_; }
  const std::shared_ptr<InFlightTableOutputs>& in_flight_sweep_objects() const { return in_flight_sweep_; }
  // The allocator's last timestamp, else the one known at open, else 1.
  core::Timestamp last_commit_timestamp() const;
  // What the WAL replay of this open reported.
  const recovery::LifecycleWalReplayOutcome& wal_replay() const { return wal_replay_; }
  // The next checkpoint's snapshot id and the durable coverage watermark.
  const DurableCheckpointSchedule& checkpoint_schedule() const { return checkpoint_schedule_; }
  // Where block-cache preheating stands.
  const DurableCachePreheat& cache_preheat() const { return preheat_; }

 private:
  friend class LifecycleDurableLocalShell;
  // The parts, each changing what its line in the opening comment names.
  friend class DurableBackground;
  friend class DurableBranchOperations;
  friend class DurableClose;
  friend class DurableCommits;
  friend class DurableExplicitMaintenance;
  friend class DurableInlineMaintenance;
  friend class DurableMaintenanceQueue;
  friend class DurablePublication;
  friend class DurableReclaim;
  // Test set-ups no real operation reaches quickly (tests/fixtures/durable_runtime_seam.h).
  friend class DurableRuntimeTestSeam;
  struct Parts;
  explicit LifecycleDurableLocalRuntime(Parts parts);

  // --- the commit path's hooks, each handed to its part and defined beside
  // the part's member in its file. The three every commit calls (the
  // pressure refresh, the growth refresh, the post-commit check) have their
  // part's member inline there, so their hand-over costs no call. ---
  LifecycleResult<MaintenanceEnqueueReceipt> enqueue_maintenance(const MaintenanceTaskRequest& request) override;
  void record_recovery_health(const RecoveryHealth& health) override;
  LifecycleResult<LifecycleStoragePressure> storage_pressure_for_branch(const core::BranchId& branch_id) override;
  LifecycleResult<void> refresh_storage_pressure_for_branch(const core::BranchId& branch_id,
                                                            LifecycleStoragePressure& into) override;
  LifecycleResult<bool> schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id) override;
  LifecycleResult<bool> schedule_post_commit_maintenance_when_due(const core::BranchId& branch_id,
                                                                  const branch::BranchLocalState* state) override;
  LifecycleResult<MaintenanceOutcome> run_inline_maintenance_task(MaintenanceTaskKind kind,
                                                                 uint64_t task_id) override;
  LifecycleResult<LifecycleWalGrowthOutcome> evaluate_wal_growth_policy() override;
  bool refresh_wal_growth_within_limits(LifecycleWalGrowthOutcome& into) override;

  // In the order the open builds them (and the reverse of their destruction):
  // fixed at open, shared by the parts, or kept by the one part named.
  // Declared first: destroyed last, so the writer lock outlives the WAL.
  LifecycleDurableLocalServices services_;
  StorageOpenPlan plan_;                // fixed at open
  StorageOpenOutcome open_outcome_;     // fixed at open
  core::BranchId seed_branch_id_;       // fixed at open
  DurableBranchParts branches_;         // shared
  DurableCommitParts commits_;          // DurableCommits
  std::optional<core::Timestamp> last_commit_timestamp_at_open_;  // fixed at open
  recovery::LifecycleWalReplayOutcome wal_replay_;                // fixed at open
  DurableCheckpointSchedule checkpoint_schedule_;                 // shared
  LifecycleMaintenanceExecutor executor_;                         // shared; only the queue adds a task
  std::shared_ptr<const MaintenanceClock> clock_;                 // shared
  // Registered by the background builds, read by the table-object sweep.
  std::shared_ptr<InFlightTableOutputs> in_flight_outputs_;
  std::shared_ptr<InFlightTableOutputs> in_flight_sweep_;  // DurableReclaim
  DurableCachePreheat preheat_;                            // DurableBackground
  // Shared by the flush watermark's selection and the publication. A
  // flush-watermark task was deferred and none has persisted since: the
  // next rewrite publication tries again. Without it a proof captured while
  // a compaction's output sat installed but unpublished fails, and after the
  // last flush of a run nothing else would queue another, so the log it
  // would free stays on disk.
  bool flush_watermark_owed_ = false;
  // Set by the first successful close.
  std::optional<LifecycleCloseOutcome> close_outcome_;  // DurableClose
};

}  // namespace morvex::storage::lifecycle::durable
