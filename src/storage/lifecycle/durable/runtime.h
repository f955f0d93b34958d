// LifecycleDurableLocalRuntime: the running state of one open durable
// directory. It has no constructor of its own: the last phase of the open,
// LifecycleDurableLocalShell::complete_recovery (complete_recovery.cc),
// builds it from the recovered shell. It owns the records its operations
// work on: the branch parts (lifecycle state, branch catalog, release plans,
// manifest services, durable table catalog, ledger, snapshot publisher,
// guards, write admission, health), the commit parts (allocator, visible
// version, unresolved gate, WAL, publish flags), the remaining services with
// the writer lock, the maintenance queue and clock, and the two in-flight
// registries; and it is the DurableCommitRuntimeHooks the commit path calls.
//
// Threads: the storage API keeps the runtime behind its runtime mutex and
// calls every method with that mutex held; none takes it. Shared with
// threads that do not hold it (each locks or swaps itself): the budget
// ledger, the in-flight registries, the publish flags, the maintenance clock,
// the snapshot publisher's registry, the published visible version, the guard
// set, the unresolved gate and the service handles (clones of one backend).
//
// Members are defined by concern: complete_recovery.cc (the runtime
// built from the shell), runtime.cc (queueing, health recording, the
// single commit, read views), inline_maintenance.cc (inline task
// runs), post_commit.cc (post-commit scheduling),
// durable_wal_growth.cc (WAL growth policy), close.cc (close). Other
// operations add their own files, declaring their members in a group below.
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
#include "storage/lifecycle/durable/durable_quarantine_purge.h"
#include "storage/lifecycle/durable/publish_phase.h"
#include "storage/lifecycle/durable/shell.h"
#include "storage/lifecycle/lifecycle_close_outcome.h"
#include "storage/lifecycle/lifecycle_error.h"
#include "storage/lifecycle/maintenance/maintenance_clock.h"
#include "storage/lifecycle/maintenance/lifecycle_maintenance_executor.h"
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

struct DurableBackgroundMaintenanceBuilt;  // background_build.h
struct FlushWatermarkCoverage;             // flush_watermark_coverage.h
struct PreheatStaged;                      // cache_preheat.h
struct StagedTableObjectSweep;             // table_object_sweep.h

class LifecycleDurableLocalRuntime final : public DurableCommitRuntimeHooks {
 public:
  LifecycleDurableLocalRuntime(LifecycleDurableLocalRuntime&&) = default;
  LifecycleDurableLocalRuntime& operator=(LifecycleDurableLocalRuntime&&) = delete;
  LifecycleDurableLocalRuntime(const LifecycleDurableLocalRuntime&) = delete;
  LifecycleDurableLocalRuntime& operator=(const LifecycleDurableLocalRuntime&) = delete;
  ~LifecycleDurableLocalRuntime() override = default;

  // --- queueing and health (every maintenance road uses these) ---

  // The single entry that queues a maintenance task: the executor's
  // refusals come back unchanged (not open, queue full, queue over budget,
  // a materialization that cannot be bound to its layer).
  LifecycleResult<MaintenanceEnqueueReceipt> enqueue_maintenance(const MaintenanceTaskRequest& request) override;
  // Keeps the more severe of the runtime's health and `health`; the health
  // never improves through maintenance.
  void record_recovery_health(const RecoveryHealth& health) override;
  void record_recovery_health(const std::optional<RecoveryHealth>& health);
  // The outcome's health, when the result is an outcome.
  void record_optional_maintenance_health(const LifecycleResult<std::optional<MaintenanceOutcome>>& result);
  // The same for a publish phase; the result comes back unchanged.
  LifecycleResult<MaintenanceOutcome> record_publish_phase_health(LifecycleResult<MaintenanceOutcome> result);

  // Starts the first startable queued task the predicate accepts (none when
  // there is none); the executor's refusals come back unchanged.
  LifecycleResult<std::optional<MaintenanceTask>> start_next_maintenance_task(
      const MaintenanceTaskPredicate& predicate);
  // Finishes a started task and records the outcome's health; the executor's
  // refusal comes back unchanged.
  LifecycleResult<MaintenanceOutcome> finish_started_maintenance_task(const MaintenanceTask& task,
                                                                      MaintenanceOutcome outcome);

  // --- the rest of the commit path's hooks ---

  LifecycleResult<LifecycleStoragePressure> storage_pressure_for_branch(const core::BranchId& branch_id) override;
  LifecycleResult<void> refresh_storage_pressure_for_branch(const core::BranchId& branch_id,
                                                            LifecycleStoragePressure& into) override;
  LifecycleResult<MaintenanceOutcome> run_inline_maintenance_task(MaintenanceTaskKind kind,
                                                                 uint64_t task_id) override;
  LifecycleResult<LifecycleWalGrowthOutcome> evaluate_wal_growth_policy() override;
  bool refresh_wal_growth_within_limits(LifecycleWalGrowthOutcome& into) override;
  // True when the scheduling below queued a new task for the branch.
  LifecycleResult<bool> schedule_post_commit_maintenance_for_branch(const core::BranchId& branch_id) override;
  // Evaluates only when the commit parts' cadence says the branch crossed a threshold.
  LifecycleResult<bool> schedule_post_commit_maintenance_when_due(const core::BranchId& branch_id,
                                                                  const branch::BranchLocalState* state) override;

  // --- WAL growth policy (durable_wal_growth.cc) ---

  // The reason a checkpoint cannot cover the database now (a non-seeded
  // branch with a durable table base, or unmaterialized inherited layers).
  LifecycleResult<std::optional<std::string_view>> structurally_deferred_checkpoint_reason() const;
  // The durable coverage, reloaded from the database manifest when stale
  // (and stored back); a manifest failure leaves the cache stale.
  LifecycleResult<std::optional<core::CommitVersion>> current_durable_coverage();

  // --- post-commit scheduling (post_commit.cc) ---

  // What the branch now calls for, queued (or, under the inline policy, run
  // at once), then the pressure tasks of every other branch while open. A
  // Background pressure is held back while memory is high. Never fails as a
  // whole: the pressure task's enqueue or inline-run error is in the report.
  PostCommitMaintenanceReport post_commit_maintenance_report(const core::BranchId& branch_id);
  // 0 below four fifths of the budget (or nothing used, or no budget), 2 up
  // to the budget, 4 above it; from the ledger as it stands.
  uint8_t memory_level() const;

  // --- background checkpoint, WAL truncation, flush watermark and cache
  //     preheat selection (checkpoint_selection.cc,
  //     wal_truncation_selection.cc, flush_watermark_selection.cc,
  //     flush_watermark_apply.cc, cache_preheat_selection.cc) ---

  // Starts the oldest most urgent queued checkpoint and captures, per branch,
  // a state clone and its tables already named by a published table
  // manifest; finishes it at once when it cannot be taken now.
  DurableBackgroundStepResult start_next_background_checkpoint_maintenance();
  // Starts a queued WAL truncation once the database manifest proves a
  // retention watermark, rotating the active segment so that covered
  // segments become reclaimable by the off-lock build.
  DurableBackgroundStepResult start_next_background_wal_truncation_maintenance();
  // Persists a checkpoint-covered flush watermark at once, or captures the
  // coverage inputs of every active branch (the task stays queued), or defers.
  DurableBackgroundStepResult start_next_background_flush_watermark_maintenance();
  // The runtime's entry for writing the flush watermark (requires Open); the
  // cached durable coverage goes stale on success.
  LifecycleResult<FlushWatermarkPersistResult> persist_flush_watermark(uint64_t candidate,
                                                                       const LifecycleFlushWatermarkProof& proof);
  // Re-checks a coverage proof against the runtime as it is now (open; for
  // every active branch no memtable row at or below the candidate, every
  // table between the durable floor and the candidate named by its current
  // table manifest, which the proof covers at that manifest's sequence; a
  // health with an epoch) and
  // persists it. Refusals are WalRetentionProofIncomplete.
  LifecycleResult<FlushWatermarkPersistResult> persist_flush_watermark_coverage(const FlushWatermarkCoverage& coverage);
  // Starts the inputs' task, re-checks the off-lock proof against the
  // runtime as it is now and persists it, or finishes the task deferred
  // (stale or unprovable) or failed. None when the task could not start.
  LifecycleResult<std::optional<MaintenanceOutcome>> apply_flush_watermark_coverage(
      const FlushWatermarkCoverageInputs& inputs, const std::optional<FlushWatermarkCoverage>& coverage);
  // Queues and starts a cache preheat step when a pass is requested or can
  // resume and memory and table-writing maintenance allow it.
  DurableBackgroundStepResult start_next_background_cache_preheat();
  // Takes a staged preheat chunk back under the lock: the cursor, the bytes
  // and the hold flag move into the runtime and the task is finished.
  LifecycleResult<MaintenanceOutcome> finish_cache_preheat(PreheatStaged staged);

  // --- inline flush, compaction and materialization runs
  //     (inline_maintenance.cc) ---

  // Runs the queued task of that kind and id from start to finish on this
  // thread. None when no queued, unstarted task of that kind has that id. A
  // branch whose publish slot is busy defers the task instead of waiting.
  LifecycleResult<std::optional<MaintenanceOutcome>> run_flush_maintenance_task(uint64_t task_id);
  LifecycleResult<std::optional<MaintenanceOutcome>> run_compaction_maintenance_task(uint64_t task_id);
  LifecycleResult<std::optional<MaintenanceOutcome>> run_materialization_maintenance_task(uint64_t task_id);
  // Starts the task and finishes it deferred: "table manifest publish slot is
  // busy for this branch".
  LifecycleResult<MaintenanceOutcome> defer_started_task_for_publish_busy(uint64_t task_id, MaintenanceTaskKind kind);
  // Queues a flush of the branch, then the compaction again (errors dropped).
  void requeue_flush_preempted_compaction(const core::BranchId& branch_id, uint8_t level);

  // --- table rewrite selection (table_rewrite_selection.cc) ---

  // The queued compaction or materialization to start next: the highest
  // score its branch gives it now (a scored task beats an unscored one; the
  // older task wins a tie), skipping any that overlaps an active rewrite.
  std::optional<MaintenanceTask> next_scored_table_rewrite_task() const;
  // Queues the best rewrite of the most urgent branch (the smaller branch id
  // wins a tie); nothing when no branch calls for one. Errors are dropped.
  void resubmit_table_rewrite_if_any_branch_still_unhealthy(const core::BranchId& branch_id);

  // --- quarantine purge and repair (quarantine_maintenance.cc) ---

  // What a purge started now works with: the quarantine service, the
  // database id, the codec id (its refusal is returned), the seed branch and
  // a copy of the health.
  LifecycleResult<DurablePurgeContext> purge_context() const;
  // The background purge selector: starts the best queued purge task and
  // captures its stage inputs (nothing is read from storage here). None when
  // no purge task is queued or the quarantine lane is busy.
  DurableBackgroundStepResult start_next_background_purge();
  // Explicit maintenance: runs the queued purge (repair) task with that id
  // here and records the outcome's health. None when no queued task of that
  // kind has that id, or when the quarantine lane is busy with a task a
  // background round started (the task stays queued).
  LifecycleResult<std::optional<MaintenanceOutcome>> run_purge_maintenance_task(uint64_t task_id);
  LifecycleResult<std::optional<MaintenanceOutcome>> run_quarantine_repair_maintenance_task(uint64_t task_id);
  // The same for a table-object sweep task (MaintenanceTaskKind::Quarantine) of the seed branch: the
  // retired read views no reader holds are dropped first and the pinned list
  // taken; afterwards a purge of the seed branch is queued when objects
  // moved, then a table-object retention when unreachable objects were left
  // beyond the 32 a run moves (refused enqueues are dropped).
  LifecycleResult<std::optional<MaintenanceOutcome>> run_quarantine_maintenance_task(uint64_t task_id);
  // The background purge's finish under the lock: the staged result (an
  // error becomes a failed outcome with it as source) finishes the started
  // task and its health is recorded. Nothing is queued after a purge.
  LifecycleResult<MaintenanceOutcome> finish_quarantine_purge(StagedQuarantinePurge staged);
  // The background round's inline repair run: the best queued repair task,
  // run as explicit maintenance runs it; none when there is none to run.
  LifecycleResult<std::optional<MaintenanceOutcome>> run_next_quarantine_repair_maintenance();

  // --- explicit maintenance operations (explicit_maintenance.cc) ---
  // Each requires the runtime open ("operation is not admitted in current
  // lifecycle state") and runs on the caller's thread under the runtime mutex.

  // Rotates the branch's active memtable into its frozen list and republishes
  // its read view. A budget too short for the rotation succeeds without
  // rotating when the branch already holds frozen memtables.
  LifecycleResult<void> rotate_active_for_flush(const core::BranchId& branch_id);
  // Flushes the branch's frozen memtables and publishes its table manifest (a
  // publish failure becomes health debt, not an error). A busy publish slot,
  // or write-group rows applied to the branch above the visible version,
  // give an empty outcome and touch nothing.
  LifecycleResult<FlushFrozenOutcome> flush_frozen(const FlushFrozenRequest& request);
  // Compacts the branch until no candidate is left. A busy publish slot gives
  // a drain outcome that ran no pass; a drain that replaced tables queues the
  // branch's table-object retention.
  LifecycleResult<LifecycleCompactionDrainOutcome> compact_branch_tables_to_fixed_point(
      const LifecycleCompactionDrainRequest& request);
  // A checkpoint of every branch on behalf of `branch_id`, with the next
  // snapshot id; a table counts as covered only when its branch's published
  // manifest names it. Marks the coverage watermark stale.
  LifecycleResult<LifecycleCheckpointOutcome> checkpoint_for_explicit_maintenance(const core::BranchId& branch_id,
                                                                                  bool follow_up);
  // `keep_latest_snapshots` carries the live snapshot id and
  // `allow_degraded_health` the flag that allows a fresh proof. A
  // TableObjects scope is the reclaim sweep of that branch (queues a
  // quarantine task when it finds something unreachable).
  LifecycleResult<LifecycleRetentionOutcome> prove_retention(const LifecycleRetentionRequest& request);
  LifecycleResult<LifecycleSnapshotPruningOutcome> prune_snapshots(const LifecycleRetentionRequest& request);

  // --- background steps: selection and publication
  //     (background_flush_selection.cc, background_rewrite_start.cc,
  //      background_publish.cc; the builds are in background_build.h) ---

  // The first background selector: starts the most urgent queued flush of
  // one branch (a global flush is left to close and explicit maintenance)
  // and captures its build, or finishes it at once when it cannot run
  // (target deleted, no state, write-group rows not yet visible, no budget).
  DurableBackgroundStepResult start_next_background_flush_maintenance();
  // The table rewrite selector: starts the best-scored queued compaction or
  // materialization and captures its build, or finishes it when it no
  // longer applies.
  DurableBackgroundStepResult start_next_background_table_rewrite_maintenance();
  // Installs a finished build under the lock after re-validating what may
  // have changed meanwhile; new tables come back as a PreparedPublish whose
  // manifest the caller writes off the lock.
  LifecycleResult<DurablePublishPhase> begin_publish_phase(DurableBackgroundMaintenanceBuilt built);
  // Reserves the branch's next table manifest for an installed output; the
  // task is finished here when that cannot be done.
  LifecycleResult<DurablePublishPhase> begin_off_lock_publish(MaintenanceTask task, const core::BranchId& branch_id,
                                                              MaintenanceOutcome outcome, PreparedPublishPost post);
  // Completes the task after the off-lock manifest write.
  // A background manifest write that a clear or delete of its branch
  // overtook: the cleared branch's manifest is published again from its
  // state, a deleted branch's is removed (with its frontier).
  LifecycleResult<void> replace_superseded_manifest(const core::BranchId& branch_id);
  LifecycleResult<MaintenanceOutcome> finish_publish_phase(PreparedPublish prepared,
                                                           LifecycleResult<TableManifestWrite> written);
  // Finishes a task whose build failed (deferred on a raced sweep or a
  // superseded candidate, else failed).
  LifecycleResult<MaintenanceOutcome> finish_background_build_error(const MaintenanceTask& task,
                                                                    LifecycleError error);
  // After a published flush: queues a flush of every other branch whose
  // unflushed rows are older than what the flush wrote, a flush watermark
  // for the visible version (proven over every active branch) and a WAL
  // truncation (errors dropped).
  void reclaim_wal_after_flush(const core::BranchId& flushed_branch, std::optional<uint64_t> flushed_commit_min);
  // Queues a flush-watermark task for the visible version (none before the first commit).
  void enqueue_flush_watermark_at_visible();
  // After a rewrite's manifest is published: the watermark a task could not
  // prove while the rewrite's output was installed but not yet published is
  // tried again on the published tables.
  void retry_owed_flush_watermark();

  // --- table-object retention and retention maintenance
  //     (table_retention.cc, retention_maintenance.cc) ---

  // What a table-object sweep must treat as reachable besides the current
  // table manifests: the tables the live branch states hold (sorted, each
  // once), then the outputs being built off the lock, then the manifest
  // frontier (published, then reserved sets). Names may repeat. Never fails.
  std::vector<ObjectName> reclaim_pinned_table_objects() const;
  // Runs the best queued Retention or SnapshotPruning task to its end on this thread; none when no such task is queued. A completed
  // retention task queues a table-object sweep (a refused enqueue is dropped).
  LifecycleResult<std::optional<MaintenanceOutcome>> run_next_retention_maintenance();

  // --- table-object sweep (table_object_sweep.cc) ---

  // The background sweep selector: starts the best queued sweep task (MaintenanceTaskKind::Quarantine)
  // and, when unreachable table objects can be moved now, reserves the first
  // 32 and captures them in a Sweep step. Nothing to move, a retired read view
  // still held, or a request or reachability failure finish the task at once
  // (a Completed step). None when no sweep is queued or its lane is busy; an
  // error (codec id, executor) leaves the task queued.
  DurableBackgroundStepResult start_next_background_quarantine_sweep();
  // Completes a staged sweep under the lock: a stage error fails the task;
  // otherwise it completes, queues a purge of the seed branch when objects
  // moved and a table-object retention when candidates were left over, and
  // requests a cache preheat when objects moved (unless preheat is off).
  // Dropping `staged` releases the candidates' reservations.
  LifecycleResult<MaintenanceOutcome> finish_quarantine_sweep(StagedTableObjectSweep staged);
  // The timestamp quarantine entries are made with: the last commit
  // timestamp handed out, else the one known at open, else 1.
  uint64_t quarantine_timestamp() const;
  // Drops the retired read views no reader holds any more and counts the
  // ones still held.
  size_t count_live_retired_read_views();

  // --- commits (commit_execution.h does the work; runtime_commits.cc) ---

  // One commit on its own: admitted, appended, applied and published.
  // `estimated_bytes`: the batch's active-memtable estimate when the caller made it already.
  LifecycleResult<commit::CommitOutcome> execute_commit(commit::CommitBatch&& batch, uint64_t expected_generation,
                                                        std::optional<uint64_t> estimated_bytes = std::nullopt);
  // A commit group's steps, in order: begin (admission and WAL appends of
  // every member), the deferred applies checked out for the members' threads
  // and checked back in, then finish (visibility, follow-ups).
  DurableGroupBegin begin_commit_group(std::vector<DurableGroupMember> members);
  std::vector<DurableGroupApplyWork> take_deferred_apply_work(DurableGroupBegin& begin);
  // True when any apply or check-in failed.
  bool finish_deferred_apply_work(std::vector<DurableGroupApplyDone> dones,
                                  std::optional<core::CommitVersion> group_first_version);
  std::vector<DurableGroupMemberResult> finish_commit_group(DurableGroupBegin begin, DurableGroupSyncOutcome sync,
                                                            bool apply_incomplete);
  // A ticket for the covering WAL sync of an always-durable group.
  Result<service::WalGroupSyncTicket, service::WalServiceError> begin_wal_group_sync();
  // The graded delay for `bytes` after a commit, charged to the runtime's bucket now.
  uint64_t graded_write_throttle_delay_millis(uint64_t bytes);
  // Evaluates the WAL growth policy and keeps its outcome as the last one.
  void evaluate_and_record_wal_growth_policy();
  // Whether the WAL as it is now is past the growth policy's hard cap.
  LifecycleResult<bool> wal_growth_exceeds_hard_cap();
  // Flushes the WAL's buffered records when their flush is due; true when it did so without error.
  bool flush_wal_if_due();
  // The flush timer's turn: flushes the buffered records when due and says
  // when to come again: when the records buffered now fall due, a flush
  // interval on after a failed write (its bytes stay pending), none when
  // nothing is buffered. The one entry called without the runtime lock: it
  // touches only the WAL service's append buffer, which has a lock of its
  // own, so a step holding the runtime lock cannot hold the flush back.
  std::optional<std::chrono::steady_clock::time_point> flush_wal_on_timer(std::chrono::steady_clock::time_point now);
  // Every append that starts a new WAL buffer arms `signal` from now on.
  void attach_wal_flush_signal(std::shared_ptr<service::WalFlushSignal> signal);
  // The WAL service's publication cover (see WalService::cover_for_publication):
  // every step that publishes commits outside the log calls this first,
  // under the runtime lock, or takes the off-lock form for a write it makes
  // without the lock.
  LifecycleResult<void> cover_wal_for_publication();
  LifecycleResult<std::optional<service::WalGroupSyncTicket>> begin_wal_publication_cover();
  // The growth facts, the watermark lag and the hard trigger writers are held back on.
  LifecycleResult<LifecycleWalGrowthBackpressure> wal_growth_backpressure_snapshot();
  // The branch's publish guard, or none while another publication holds it.
  std::optional<BranchPublishGuard> try_acquire_branch_publish_guard(const core::BranchId& branch_id);

  // --- branch actions (branch_operations.h does the work; runtime_commits.cc) ---

  LifecycleResult<LifecycleBranchCreated> create_branch(const core::BranchId& branch_id, uint64_t generation,
                                                        std::optional<core::CommitVersion> created_at);
  LifecycleResult<LifecycleBranchRemoval> clear_branch(const core::BranchId& branch_id, uint64_t expected_generation);
  LifecycleResult<LifecycleBranchRemoval> delete_branch(const core::BranchId& branch_id, uint64_t expected_generation,
                                                        std::optional<core::CommitVersion> deleted_at);
  LifecycleResult<LifecycleForkOutcome> fork_at_retained_version(const core::BranchId& source_branch_id,
                                                                 const core::BranchId& child_branch_id,
                                                                 uint64_t child_generation,
                                                                 core::CommitVersion fork_version,
                                                                 core::CommitVersion retained_floor,
                                                                 std::optional<core::CommitVersion> created_at);

  // --- read views ---

  LifecycleResult<branch::BranchReadView> read_view_for_branch(const core::BranchId& branch_id) const;
  void republish_all_branch_snapshots();
  std::shared_ptr<const std::atomic<uint64_t>> published_visible_version() const {
    return commits_.published_visible;
  }
  const branch::SharedBranchReadRegistry& branch_views() const { return branches_.snapshots.registry(); }

  // --- close (close.cc) ---

  // Ends the runtime's life by its lifecycle state: an open (or a failed
  // close's) runtime finishes maintenance already started, quiesces commits,
  // closes the WAL and releases the writer lock; a closed one answers with
  // its stored outcome, marked repeated. Called by the storage API holding
  // the runtime mutex after it shut down the background workers. A failure
  // leaves the runtime Closing so that the close can be called again.
  LifecycleResult<LifecycleCloseOutcome> close();
  // Whether a branch's table manifest is being written off the lock (its
  // publish slot held between the publish phase and its finish). The close
  // refuses to run past such a write: it would land after the writer lock
  // was released. The storage API waits for it without the lock.
  bool table_manifest_publication_in_flight() const { return commits_.publish_flags.any_held(); }
  // The close sequence itself; requires Closing.
  LifecycleResult<LifecycleCloseOutcome> finish_close();
  // Closing: records that the close must be retried; otherwise nothing.
  LifecycleResult<void> mark_close_retry_pending();
  // Publishes the database manifest once more, unchanged, when the health
  // changed since the open reported it.
  LifecycleResult<void> force_final_manifest_fsync_on_health_change();
  const std::optional<LifecycleCloseOutcome>& close_outcome() const { return close_outcome_; }

  // --- the owned records, for the operations of the other files ---

  const StorageOpenPlan& plan() const { return plan_; }
  const StorageOpenOutcome& open_outcome() const { return open_outcome_; }
  const core::BranchId& seed_branch_id() const { return seed_branch_id_; }
  // The services left in the runtime (its WAL is `commit_parts().wal`).
  const LifecycleDurableLocalServices& services() const { return services_; }
  const LifecycleDurableAssemblyFacts& assembly_facts() const { return services_.facts; }
  const DurableBranchParts& branch_parts() const { return branches_; }
  const DurableCommitParts& commit_parts() const { return commits_; }
  const LifecycleStateMachine& lifecycle_state() const { return branches_.lifecycle; }
  const LifecycleBranchCatalog& branch_catalog() const { return branches_.catalog; }
  const LifecycleDurableTableCatalog& table_catalog() const { return branches_.durable_tables; }
  const RecoveryHealth& recovery_health() const { return branches_.recovery_health; }
  const StorageBudgetLedger& budget_ledger() const { return branches_.ledger; }
  const LifecycleMaintenanceExecutor& maintenance_executor() const { return executor_; }
  const std::shared_ptr<const MaintenanceClock>& maintenance_clock() const { return clock_; }
  const std::shared_ptr<InFlightTableOutputs>& in_flight_table_outputs() const { return in_flight_outputs_; }
  const std::shared_ptr<InFlightTableOutputs>& in_flight_sweep_objects() const { return in_flight_sweep_; }

  // Open-time facts and the bookkeeping of later maintenance.
  const std::optional<core::Timestamp>& last_commit_timestamp_at_open() const { return last_commit_timestamp_at_open_; }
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
  // Test set-ups no real operation reaches quickly (tests/fixtures/durable_runtime_seam.h).
  friend class DurableRuntimeTestSeam;
  struct Parts;
  explicit LifecycleDurableLocalRuntime(Parts parts);

  // A task whose branch the catalog marks deleted is started and finished
  // with "maintenance target branch was deleted after enqueue"; none otherwise.
  LifecycleResult<std::optional<MaintenanceOutcome>> skip_if_target_deleted(uint64_t task_id,
                                                                            MaintenanceTaskKind kind,
                                                                            const core::BranchId& branch_id);
  // The reclaim sweep of `branch_id`'s table objects for prove_retention:
  // decides only, and queues a quarantine task when something is unreachable.
  LifecycleResult<LifecycleRetentionOutcome> reclaim_table_objects(const core::BranchId& branch_id);
  // Before an explicit checkpoint: a branch whose published manifest misses
  // one of its tables publishes it again; when the branches' memtables
  // together hold more than a snapshot should carry, each branch's memtables
  // are flushed into published tables, which the checkpoint then takes as
  // its base.
  LifecycleResult<void> flush_memtables_before_checkpoint();
  // After a table rewrite ran: a flush-preempted compaction is queued again
  // behind a flush; a completed rewrite queues the branch's table-object retention.
  void follow_up_table_rewrite(const MaintenanceOutcome& outcome, const core::BranchId& branch_id, uint8_t level,
                               bool compaction);

  // Declared first: destroyed last, so the writer lock outlives the WAL.
  LifecycleDurableLocalServices services_;
  StorageOpenPlan plan_;
  StorageOpenOutcome open_outcome_;
  core::BranchId seed_branch_id_;
  DurableBranchParts branches_;
  DurableCommitParts commits_;
  std::optional<core::Timestamp> last_commit_timestamp_at_open_;
  recovery::LifecycleWalReplayOutcome wal_replay_;
  DurableCheckpointSchedule checkpoint_schedule_;
  LifecycleMaintenanceExecutor executor_;
  std::shared_ptr<const MaintenanceClock> clock_;
  std::shared_ptr<InFlightTableOutputs> in_flight_outputs_;
  std::shared_ptr<InFlightTableOutputs> in_flight_sweep_;
  DurableCachePreheat preheat_;
  // A flush-watermark task was deferred and none has persisted since: the
  // next rewrite publication tries again. Without it a proof captured while
  // a compaction's output sat installed but unpublished fails, and after the
  // last flush of a run nothing else would queue another, so the log it
  // would free stays on disk.
  bool flush_watermark_owed_ = false;
  // Set by the first successful close.
  std::optional<LifecycleCloseOutcome> close_outcome_;
};

}  // namespace morvex::storage::lifecycle::durable
