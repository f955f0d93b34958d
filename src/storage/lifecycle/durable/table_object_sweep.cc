// The table-object sweep: the background selector, the off-lock stage, the
// finish under the lock, and the inline runner of explicit maintenance.
#include "storage/lifecycle/durable/table_object_sweep.h"

#include <algorithm>
#include <utility>

#include "storage/layout.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/durable/table_retention.h"
#include "storage/lifecycle/reclaim/table_reachability.h"
#include "storage/table/table_block_cache_key.h"

namespace morvex::storage::lifecycle::durable {

namespace {

// Finds table objects that nothing reaches any more and moves them into quarantine, at most
// kSweepCandidateLimit per run. The background path has three steps: the selector starts the
// queued task and picks and reserves candidates, the stage moves them off the lock using its own
// inputs, and the finish reports the result and queues follow-up work. Explicit maintenance does
// selection and moves in one call through the runner. Both paths share the reachability check, the
// move loop and the outcome builder. Candidates must be reserved before the stage starts, and the
// reservation travels with the staged result until the finish ends.
constexpr MaintenanceTaskKind kSweepKind = MaintenanceTaskKind::Quarantine;
// The longest table cache id a reader accepts.
constexpr size_t kMaxCacheIdBytes = 512;

// A failed outcome carrying `error`; the executor adds its default failure
// reason and health debt.
MaintenanceOutcome failed_sweep(LifecycleError error) {
  // Built from a completed outcome to get the task kind and the source error in place, then turned
  // into a failure; the status must be overwritten, or the executor would see a success.
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(kSweepKind).with_source_error(std::move(error));
  outcome.status = MaintenanceOutcomeStatus::Failed;
  outcome.unfinished_count = 1;
  return outcome;
}

MaintenanceOutcome nothing_unreachable() {
  // Finding nothing is a completed run with a reason, not a deferral, so the task is done and does
  // not wait for another try.
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(kSweepKind);
  outcome.reason = kSweepNoUnreachable;
  return outcome;
}

uint64_t remaining_after_limit(size_t unreachable) {
  // The comparison keeps the unsigned subtraction from wrapping. Three objects over the limit give
  // 3; a count at or under the limit gives 0, which later means no follow-up retention task.
  return unreachable > kSweepCandidateLimit ? unreachable - kSweepCandidateLimit : 0;
}

// Drops the table's blocks from the cache; a name that gives no valid cache id is skipped.
void evict_table_blocks(table::TableBlockCache& cache, const ObjectName& name) {
  auto shape = ObjectLayout::classify_table_object(name);
  // Two different misses end here: the classification failed, or it succeeded but the name is no
  // table object. Either way there is no table id to evict by.
  if (!shape || !shape->has_value()) return;
  const std::string_view id = (*shape)->table_id;
  if (id.empty() || id.size() > kMaxCacheIdBytes) return;
  cache.remove_table(table::TableCacheTableId(std::string(id)));
}

// The reachability sweep of `branch_id` over a fresh request with `pinned`.
//
// A build off the lock reserves its output in `in_flight_outputs` before it
// writes the object, and may do both after `pinned` was taken: the listing
// then shows an object the pins do not cover. Reading the reservations again
// after the listing closes that gap (installs cannot happen meanwhile: the
// caller holds the runtime lock).
LifecycleResult<LifecycleTableObjectRetentionOutcome> reachability(const LifecycleDurableLocalServices& services,
                                                                   const core::BranchId& branch_id,
                                                                   const RecoveryHealth& health,
                                                                   std::vector<ObjectName> pinned,
                                                                   const InFlightTableOutputs* in_flight_outputs) {
  MORVEX_ASSIGN_OR_RETURN(LifecycleTableObjectRetentionRequest request,
                          table_object_retention_request(services, branch_id, health));
  // A null pointer means the caller has no reservations to add. A name may end up in the list
  // twice, once from the pins and once from here; both entries protect the same object.
  if (in_flight_outputs != nullptr) {
    for (ObjectName& name : in_flight_outputs->snapshot()) pinned.push_back(std::move(name));
  }
  request.protected_objects = std::move(pinned);
  return table_object_retention_outcome(request);
}

}  // namespace

// Healthy, or Degraded at level 2, leaves the proof as it was constructed. Any other health marks
// it Incomplete and names recovery health as the missing component, so the quarantine request
// carries the reason with it.
LifecycleQuarantineProof sweep_quarantine_proof(const RecoveryHealth& health) {
  LifecycleQuarantineProof proof;
  proof.recovery_health = health;
  const bool safe = health.is_healthy() ||
                    (health.tag() == RecoveryHealth::Tag::Degraded && health.degradation_level() == 2);
  if (!safe) {
    proof.status = LifecycleProofStatus::Incomplete;
    proof.missing_component = kRecoveryHealthComponent;
  }
  return proof;
}

// Moves the candidates one by one and counts the results. A move that fails is counted and the
// loop goes on, while a request that cannot be built ends the loop. Callers must therefore check
// `error` before treating the tally as a full run.
SweepMoveTally move_sweep_candidates(const service::QuarantineService& quarantine,
                                     const std::vector<ObjectName>& candidates, const core::BranchId& branch_id,
                                     const DurableDatabaseId& database_id, const LifecycleCodecId& codec_id,
                                     uint64_t quarantine_timestamp, const RecoveryHealth& recovery_health,
                                     const std::shared_ptr<table::TableBlockCache>& block_cache) {
  SweepMoveTally tally;
  for (const ObjectName& candidate : candidates) {
    // Evicted first: a block read back after the move would outlive its table.
    if (block_cache) evict_table_blocks(*block_cache, candidate);
    auto request = LifecycleQuarantineRequest::from_source_object(codec_id.as_str(), candidate, branch_id, database_id,
                                                                  quarantine_timestamp,
                                                                  sweep_quarantine_proof(recovery_health));
    if (!request) {
      // The counts and names gathered so far stay in the tally: if the third candidate fails here,
      // the first two have already been moved and are not put back.
      tally.error = std::move(request).error();
      return tally;
    }
    const LifecycleQuarantineOutcome moved = quarantine_object(quarantine, *request);
    // The last reported health wins; a move that reports none leaves the earlier one standing.
    if (moved.recovery_health) tally.recovery_health = moved.recovery_health;
    if (moved.is_quarantined()) {
      ++tally.moved_count;
      // An object can be quarantined while its source is still in place, so this list can be
      // shorter than moved_count. Say one candidate is moved and removed, one is moved with its
      // source left, and one fails: moved_count is 2, failed_count is 1 and the list holds one
      // name.
      if (moved.removed_source()) tally.moved_names.push_back(candidate.text());
    } else {
      ++tally.failed_count;
    }
  }
  return tally;
}

// object_count follows the names whose source is gone, unit_count follows all quarantined objects.
// The example of two moves with one source removed gives object_count 1 and unit_count 2. Failed
// moves are reported in failed_unit_count and do not change the completed status.
MaintenanceOutcome completed_sweep_outcome(const SweepMoveTally& moves) {
  MaintenanceOutcome outcome = MaintenanceOutcome::completed(kSweepKind);
  outcome.objects = moves.moved_names;
  outcome.object_count = outcome.objects.size();
  outcome.unit_count = moves.moved_count;
  outcome.failed_unit_count = moves.failed_count;
  if (moves.recovery_health) outcome = std::move(outcome).with_recovery_health(*moves.recovery_health);
  return outcome;
}

// Callable on an rvalue only, because it empties the inputs. It works from the values captured by
// the selector and never reaches into the runtime, which is what lets it run without the runtime
// lock. The guard is handed on rather than dropped, so the candidates stay reserved until the
// finish.
StagedTableObjectSweep SweepStageInputs::stage() && {
  StagedTableObjectSweep staged;
  staged.moves = move_sweep_candidates(quarantine, candidates, branch_id, database_id, codec_id, quarantine_timestamp,
                                       recovery_health, block_cache);
  staged.task = std::move(task);
  staged.remaining = remaining;
  staged.sweep_guard = std::move(sweep_guard);
  return staged;
}

// The one-call form for explicit maintenance: the reachability check, the limit and the moves all
// happen here, with no reservation step between them.
LifecycleResult<MaintenanceOutcome> DurableTableObjectSweepRunner::run_task(const MaintenanceTask& task) {
  if (task.request.kind != kSweepKind) {
    return std::unexpected(LifecycleError::maintenance_task_failed(kQuarantineRunnerRequiresQuarantineTask));
  }
  MORVEX_ASSIGN_OR_RETURN(const LifecycleTableObjectRetentionOutcome swept,
                          reachability(services_, branch_id_, recovery_health_, pinned_, in_flight_outputs_.get()));
  std::vector<ObjectName> unreachable = swept.quarantine_candidates();
  if (unreachable.empty()) return nothing_unreachable();
  // Tested after the empty check, so a held read view defers the task just when there is something
  // to move. A reader of a retired view may still need these objects.
  if (retired_read_view_held_) return MaintenanceOutcome::deferred(kSweepKind, kSweepRetiredViewDeferral);
  MORVEX_ASSIGN_OR_RETURN(const LifecycleCodecId codec, LifecycleCodecId::create(services_.facts.codec_id));
  const uint64_t remaining = remaining_after_limit(unreachable.size());
  if (unreachable.size() > kSweepCandidateLimit) unreachable.erase(unreachable.begin() + kSweepCandidateLimit, unreachable.end());
  const SweepMoveTally moves = move_sweep_candidates(services_.quarantine, unreachable, branch_id_,
                                                     services_.facts.database_id, codec, quarantine_timestamp_,
                                                     recovery_health_, nullptr);
  // Stored before the error check, so the count of objects already moved is there even when the
  // call returns an error. remaining_count_ is set on success alone.
  moved_count_ = moves.moved_count;
  if (moves.error) return std::unexpected(*moves.error);
  remaining_count_ = remaining;
  return completed_sweep_outcome(moves);
}

// --- the runtime's side ---

uint64_t DurableReclaim::quarantine_timestamp() const { return runtime_.last_commit_timestamp().get(); }

// Counts the retired views that somebody still holds. Expired entries are pruned first, and the
// count tests each entry again, so one that expires in between is not counted.
size_t DurableReclaim::count_live_retired_read_views() {
  runtime_.branches_.snapshots.prune_retired();
  const auto& retired = runtime_.branches_.snapshots.retired();
  return static_cast<size_t>(std::count_if(retired.begin(), retired.end(), [](const auto& view) { return !view.expired(); }));
}

// Runs under the runtime lock and ends in one of three ways: no step when there is no task or its
// lane is busy, a completed step when the sweep is settled on the spot, or a sweep step to be
// staged off the lock.
DurableBackgroundStepResult DurableReclaim::start_next_background_quarantine_sweep() {
  const std::optional<size_t> index = runtime_.executor_.next_task_index(task_of_kind(kSweepKind));
  if (!index) return std::nullopt;
  const uint64_t task_id = runtime_.executor_.queued()[*index].id;
  // Done before the task is started: an error returned here leaves the task in the queue, whereas
  // after the start each outcome has to go through finish_started.
  MORVEX_ASSIGN_OR_RETURN(LifecycleCodecId codec, LifecycleCodecId::create(runtime_.services_.facts.codec_id));
  const uint64_t timestamp = quarantine_timestamp();
  const size_t live_retired_views = count_live_retired_read_views();
  std::vector<ObjectName> pinned = reclaim_pinned_table_objects();
  // Matches on the id picked above as well as the kind, so a different sweep task in the queue
  // cannot be started in its place.
  MORVEX_ASSIGN_OR_RETURN(
      std::optional<MaintenanceTask> started,
      runtime_.executor_.start_next_matching(runtime_.branches_.lifecycle, task_with_id_and_kind(task_id, kSweepKind)));
  // Its lane is busy (a purge or repair is under way): the task waits.
  if (!started) return std::nullopt;

  // Settles the started task without a stage. It holds `started` by reference, so it must not be
  // called once the task has been moved into the stage inputs below.
  const auto finish_now = [&](MaintenanceOutcome outcome) -> DurableBackgroundStepResult {
    MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished,
                            runtime_.executor_.finish_started(*started, std::move(outcome)));
    DurableMaintenanceQueue(runtime_).record_recovery_health(finished.recovery_health);
    return DurableBackgroundMaintenanceStep::completed(std::move(finished));
  };

  auto swept = reachability(runtime_.services_, runtime_.seed_branch_id_, runtime_.branches_.recovery_health,
                            std::move(pinned), runtime_.in_flight_outputs_.get());
  // The task is already started, so the error becomes a failed outcome instead of being returned;
  // a plain return would leave the task started and never finished.
  if (!swept) return finish_now(failed_sweep(std::move(swept).error()));
  std::vector<ObjectName> unreachable = swept->quarantine_candidates();
  if (unreachable.empty()) return finish_now(nothing_unreachable());
  // Checked before anything is reserved or moved.
  if (live_retired_views > 0) return finish_now(MaintenanceOutcome::deferred(kSweepKind, kSweepRetiredViewDeferral));

  const uint64_t remaining = remaining_after_limit(unreachable.size());
  if (unreachable.size() > kSweepCandidateLimit) unreachable.erase(unreachable.begin() + kSweepCandidateLimit, unreachable.end());
  // Reserved while the lock is still held, so that the names are on record in in_flight_sweep_
  // before the stage begins to move objects. After the cut above, these are exactly the candidates
  // that will be moved; the objects over the limit are not reserved.
  auto guard = std::make_unique<InFlightOutputsGuard>(runtime_.in_flight_sweep_);
  for (const ObjectName& candidate : unreachable) guard->reserve(candidate);
  // Everything the stage needs is copied or moved in here, since the runtime may change once the
  // lock is let go. `remaining` is only passed through, for the finish to act on.
  return DurableBackgroundMaintenanceStep::sweep(make_step_payload<SweepStageInputs>(SweepStageInputs{
      .task = std::move(*started),
      .sweep_guard = std::move(guard),
      .candidates = std::move(unreachable),
      .remaining = remaining,
      .branch_id = runtime_.seed_branch_id_,
      .recovery_health = runtime_.branches_.recovery_health,
      .codec_id = std::move(codec),
      .database_id = runtime_.services_.facts.database_id,
      .quarantine_timestamp = timestamp,
      .quarantine = runtime_.services_.quarantine,
      .block_cache = runtime_.services_.table_objects.block_cache(),
  }));
}

// Closes the started task back under the lock, with the tally the stage produced. A stage error
// takes the early return and queues neither a purge nor a new retention pass.
LifecycleResult<MaintenanceOutcome> DurableReclaim::finish_quarantine_sweep(StagedTableObjectSweep staged) {
  // The reservations go when `staged` does, at the end of this call.
  if (staged.moves.error) {
    MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished,
                            runtime_.executor_.finish_started(staged.task, failed_sweep(*staged.moves.error)));
    DurableMaintenanceQueue(runtime_).record_recovery_health(finished.recovery_health);
    return finished;
  }
  // The task is finished and its health recorded before any follow-up is queued, so the follow-ups
  // are added after this sweep has left the executor's started work.
  MORVEX_ASSIGN_OR_RETURN(MaintenanceOutcome finished,
                          runtime_.executor_.finish_started(staged.task, completed_sweep_outcome(staged.moves)));
  DurableMaintenanceQueue(runtime_).record_recovery_health(finished.recovery_health);
  // Follow-ups that cannot be queued now are asked for again by the next
  // retention task; they never fail the sweep.
  if (staged.moves.moved_count > 0)
    (void)DurableMaintenanceQueue(runtime_).enqueue_maintenance(
        MaintenanceTaskRequest::purge_quarantine(runtime_.seed_branch_id_));
  // Objects cut off by the limit are not carried over by name; a new retention task looks for
  // unreachable objects afresh. With 5 left over, one task is queued, not five.
  if (staged.remaining > 0)
    (void)DurableMaintenanceQueue(runtime_).enqueue_maintenance(
        MaintenanceTaskRequest::table_object_retention(runtime_.seed_branch_id_));
  // A run that moved nothing asks for no preheat, and neither does a configuration that has it
  // disabled.
  if (staged.moves.moved_count > 0 && runtime_.plan_.config.cache_preheat_policy != CachePreheatPolicy::Disabled) {
    runtime_.preheat_.request();
  }
  return finished;
}

}  // namespace morvex::storage::lifecycle::durable
