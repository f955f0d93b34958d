// The durable drain round: buffered log frames first, then turns of
// select under the runtime lock, slow work without it, publish under it.
#include "storage/api/background_drain_durable.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include "storage/api/maintenance_progress_wait.h"
#include "storage/lifecycle/durable/background_build.h"
#include "storage/lifecycle/durable/background_step.h"
#include "storage/lifecycle/durable/cache_preheat.h"
#include "storage/lifecycle/durable/flush_watermark_coverage.h"
#include "storage/lifecycle/durable/durable_quarantine_purge.h"
#include "storage/lifecycle/durable/table_object_sweep.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {
namespace {

using lifecycle::LifecycleResult;
using lifecycle::MaintenanceOutcome;
using lifecycle::MaintenanceTaskKind;
using lifecycle::durable::DurableBackgroundMaintenanceBuild;
using lifecycle::durable::DurableBackgroundMaintenanceStep;
using lifecycle::durable::DurableBackgroundStepResult;
using lifecycle::durable::DurablePublishPhase;
using lifecycle::durable::LifecycleDurableLocalRuntime;
using lifecycle::durable::PreparedPublish;

// Whether the runtime calls for the maintenance beyond the first five
// selectors: a preheat pass requested or unfinished and not held back, or a
// queued task of a kind after materialization (snapshot pruning onwards).
bool remaining_maintenance_due(const LifecycleDurableLocalRuntime& runtime) {
  if (runtime.cache_preheat().wanted()) return true;
  for (const lifecycle::MaintenanceTask& task : runtime.maintenance_executor().queued()) {
    if (static_cast<uint8_t>(task.request.kind) > static_cast<uint8_t>(MaintenanceTaskKind::Materialization)) {
      return true;
    }
  }
  return false;
}

// An inline run's outcome as a Completed step; none when nothing ran.
DurableBackgroundStepResult as_completed_step(LifecycleResult<std::optional<MaintenanceOutcome>> ran) {
  if (!ran) return std::unexpected(std::move(ran).error());
  if (!ran->has_value()) return std::nullopt;
  return std::optional<DurableBackgroundMaintenanceStep>(DurableBackgroundMaintenanceStep::completed(std::move(**ran)));
}

bool first_of(const DurableBackgroundStepResult& result) { return !result || result->has_value(); }

// Retention, purge, sweep, quarantine repair and cache preheat, in that
// order; the inline runs yield their outcome as a Completed step.
DurableBackgroundStepResult run_next_background_durable_maintenance(LifecycleDurableLocalRuntime& runtime) {
  if (auto retention = as_completed_step(runtime.reclaim().run_next_retention_maintenance()); first_of(retention)) {
    return retention;
  }
  if (auto purge = runtime.reclaim().start_next_background_purge(); first_of(purge)) return purge;
  if (auto sweep = runtime.reclaim().start_next_background_quarantine_sweep(); first_of(sweep)) return sweep;
  if (auto repair = as_completed_step(runtime.reclaim().run_next_quarantine_repair_maintenance()); first_of(repair)) {
    return repair;
  }
  return runtime.background().start_next_background_cache_preheat();
}

// How many turns in a row the first selectors may take while reclamation
// is due before one turn offers reclamation the first go.
constexpr uint32_t kReclamationPassOverLimit = 2;

// The first step or error of flush, checkpoint, flush watermark, WAL
// truncation and table rewrite, in that order. The flush watermark is
// skipped once one of its coverage steps produced nothing in this round.
DurableBackgroundStepResult start_next_primary_step(LifecycleDurableLocalRuntime& runtime,
                                                    bool flush_watermark_tried) {
  if (auto flush = runtime.background().start_next_background_flush_maintenance(); first_of(flush)) return flush;
  if (auto checkpoint = runtime.background().start_next_background_checkpoint_maintenance(); first_of(checkpoint)) {
    return checkpoint;
  }
  // A checkpoint-covered flush-watermark task finishes without writing the
  // manifest (a flushed-through version below the snapshot watermark would
  // read at recovery as a delta checkpoint without its base), so both run here.
  if (!flush_watermark_tried) {
    if (auto watermark = runtime.background().start_next_background_flush_watermark_maintenance();
        first_of(watermark)) {
      return watermark;
    }
  }
  if (auto truncation = runtime.background().start_next_background_wal_truncation_maintenance(); first_of(truncation)) {
    return truncation;
  }
  return runtime.background().start_next_background_table_rewrite_maintenance();
}

// The first step or error of the selectors in their fixed order, with one
// exception: under a write load that never lets flushes and rewrites run
// dry, the fixed order alone would never reach retention, sweep and purge,
// and replaced tables would pile up without bound; so after a few turns in
// a row that passed reclamation over, one turn offers it the first go.
DurableBackgroundStepResult start_next_background_step(LifecycleDurableLocalRuntime& runtime, DrainCounters& drain,
                                                       bool flush_watermark_tried) {
  if (drain.reclamation_passed_over() >= kReclamationPassOverLimit && remaining_maintenance_due(runtime)) {
    drain.note_reclamation_not_passed_over();
    if (auto reclaim = run_next_background_durable_maintenance(runtime); first_of(reclaim)) return reclaim;
  }
  if (auto primary = start_next_primary_step(runtime, flush_watermark_tried); first_of(primary)) {
    if (primary && remaining_maintenance_due(runtime)) drain.note_reclamation_passed_over();
    return primary;
  }
  drain.note_reclamation_not_passed_over();
  if (remaining_maintenance_due(runtime)) return run_next_background_durable_maintenance(runtime);
  return std::nullopt;
}

uint64_t queued_with_preheat(const LifecycleDurableLocalRuntime& runtime) {
  const uint64_t preheat = runtime.cache_preheat().pending() || runtime.cache_preheat().active() ? 1 : 0;
  return runtime.maintenance_executor().queued().size() + preheat;
}

// What one turn ended with. Abandoned: the runtime's background work was
// asked to stop while the turn's build ran; its product was dropped unpublished.
enum class TurnEnd : uint8_t { Finished, NoStep, Error, Abandoned };

// A publish phase that failed may have left its task started. Nothing else
// would ever finish it: its lane would stay blocked, and the close (whose
// runner only knows the seed branch) would fail on it every time. Called
// with the runtime lock held.
TurnEnd finish_if_still_active(LifecycleDurableLocalRuntime& runtime, const lifecycle::MaintenanceTask& task,
                               lifecycle::LifecycleError error) {
  for (const lifecycle::MaintenanceTask& active : runtime.maintenance_executor().active()) {
    if (active.id != task.id) continue;
    [[maybe_unused]] auto finished = runtime.publication().finish_background_build_error(task, std::move(error));
    break;
  }
  return TurnEnd::Error;
}

// Runs a build step to its end: the build off the lock, its publish under
// the lock, a reserved manifest written off the lock and confirmed under it.
// A stop requested by the time the build returns abandons the step before
// anything of it is installed, and the task is left started in a runtime that
// is about to go: a compaction's outputs are unreachable for good and are
// removed at once (a crash at that moment leaves them to the sweep), other
// kinds' objects are left for the sweep. Once the publish phase has begun it
// runs to its end, so a manifest is never left half-confirmed.
TurnEnd run_build_step(GuardedRuntime<LifecycleDurableLocalRuntime>& guarded,
                       DurableBackgroundMaintenanceStep step, const std::stop_token& stop) {
  auto inputs = step.take_build();
  const lifecycle::MaintenanceTask task = inputs->task();
  auto built = DurableBackgroundMaintenanceBuild::build(std::move(*inputs), stop);
  inputs.reset();
  if (stop.stop_requested()) {
    if (built) built->remove_abandoned_outputs();
    return TurnEnd::Abandoned;
  }

  std::unique_lock lock(guarded.mutex);
  if (!built) {
    auto finished = guarded.runtime.publication().finish_background_build_error(task, std::move(built).error());
    return finished ? TurnEnd::Finished : TurnEnd::Error;
  }
  LifecycleResult<DurablePublishPhase> phase =
      guarded.runtime.publication().begin_publish_phase(std::move(built).value());
  if (!phase) return finish_if_still_active(guarded.runtime, task, std::move(phase).error());
  lock.unlock();
  auto* prepared = std::get_if<PreparedPublish>(&*phase);
  if (prepared == nullptr) return TurnEnd::Finished;

  // The branch's publish slot is held: no other publish of the branch can
  // interleave while the manifest is written without the lock.
  auto written = prepared->persist();
  lock.lock();
  auto finished = guarded.runtime.publication().finish_publish_phase(std::move(*prepared), std::move(written));
  if (!finished) return finish_if_still_active(guarded.runtime, task, std::move(finished).error());
  return TurnEnd::Finished;
}

}  // namespace

bool reevaluate_durable_post_commit_maintenance(LifecycleDurableLocalRuntime& runtime, DrainCounters& drain) {
  if (!drain.note_reevaluation(runtime.maintenance_executor().stats().completed)) return false;
  auto scheduled = runtime.maintenance_queue().schedule_post_commit_maintenance_for_branch(runtime.seed_branch_id());
  return scheduled.has_value() && *scheduled;
}

BackgroundDrainRound drain_durable_background_round(const SharedRuntime<LifecycleDurableLocalRuntime>& shared,
                                                    const ForegroundWaiters& foreground_waiters,
                                                    const BackgroundDrainLimits& limits,
                                                    std::shared_ptr<const lifecycle::MaintenanceClock> clock) {
  GuardedRuntime<LifecycleDurableLocalRuntime>& guarded = *shared;
  const std::stop_token stop = guarded.background_stop.get_token();
  const core::Duration start = clock->now();
  BackgroundDrainRound round;
  bool flush_watermark_tried = false;

  {
    std::lock_guard lock(guarded.mutex);
    if (guarded.runtime.commits().flush_wal_if_due()) round.progressed = true;
  }

  while (round.tasks_run < limits.max_tasks) {
    if (stop.stop_requested()) return round;
    if (clock->now().saturating_sub(start) >= limits.max_runtime) break;
    if (round.tasks_run > 0 && foreground_waiters != nullptr && foreground_waiters->load() != 0) break;

    std::optional<DurableBackgroundMaintenanceStep> step;
    {
      std::lock_guard lock(guarded.mutex);
      const size_t queued_before = guarded.runtime.maintenance_executor().queued().size();
      auto chosen = start_next_background_step(guarded.runtime, guarded.drain, flush_watermark_tried);
      if (!chosen) {
        // A selector's error ends the round; it may have finished a task first.
        if (guarded.runtime.maintenance_executor().queued().size() < queued_before) round.progressed = true;
        break;
      }
      if (!chosen->has_value()) {
        // Out of work: once per change of the completed count, ask the
        // scheduler what the branches call for now.
        if (!reevaluate_durable_post_commit_maintenance(guarded.runtime, guarded.drain)) break;
        round.progressed = true;
        continue;
      }
      step = std::move(*chosen);
    }

    TurnEnd end = TurnEnd::Finished;
    switch (step->kind()) {
      case DurableBackgroundMaintenanceStep::Kind::Completed:
        break;  // the selector finished the task under the lock
      case DurableBackgroundMaintenanceStep::Kind::Build:
        end = run_build_step(guarded, std::move(*step), stop);
        break;
      case DurableBackgroundMaintenanceStep::Kind::FlushWatermarkCoverage: {
        auto inputs = step->take_flush_watermark_coverage();
        const std::optional<lifecycle::durable::FlushWatermarkCoverage> coverage = inputs->prove();
        std::lock_guard lock(guarded.mutex);
        auto applied = guarded.runtime.background().apply_flush_watermark_coverage(*inputs, coverage);
        if (!applied) {
          end = TurnEnd::Error;
        } else if (!applied->has_value()) {
          // The task could not start: do not select it again this round.
          flush_watermark_tried = true;
          end = TurnEnd::NoStep;
        }
        break;
      }
      case DurableBackgroundMaintenanceStep::Kind::Preheat: {
        auto inputs = step->take_preheat();
        lifecycle::durable::PreheatStaged staged = lifecycle::durable::PreheatStageInputs::stage(std::move(*inputs));
        inputs.reset();
        std::lock_guard lock(guarded.mutex);
        if (!guarded.runtime.background().finish_cache_preheat(std::move(staged))) end = TurnEnd::Error;
        break;
      }
      case DurableBackgroundMaintenanceStep::Kind::Sweep: {
        auto inputs = step->take_sweep();
        lifecycle::durable::StagedTableObjectSweep staged = std::move(*inputs).stage();
        inputs.reset();
        std::lock_guard lock(guarded.mutex);
        if (!guarded.runtime.reclaim().finish_quarantine_sweep(std::move(staged))) end = TurnEnd::Error;
        break;
      }
      case DurableBackgroundMaintenanceStep::Kind::Purge: {
        auto inputs = step->take_purge();
        lifecycle::durable::StagedQuarantinePurge staged = std::move(*inputs).purge();
        inputs.reset();
        std::lock_guard lock(guarded.mutex);
        if (!guarded.runtime.reclaim().finish_quarantine_purge(std::move(staged))) end = TurnEnd::Error;
        break;
      }
    }
    // A committer held back by storage pressure retries now, not at the end of the round.
    announce_maintenance_progress(guarded);
    if (end == TurnEnd::Abandoned) return round;
    if (end == TurnEnd::Error) break;
    if (end == TurnEnd::NoStep) continue;
    round.tasks_run += 1;
    round.progressed = true;
  }

  std::lock_guard lock(guarded.mutex);
  round.queued_after = queued_with_preheat(guarded.runtime);
  if (round.tasks_run > 0 && round.queued_after == 0) {
    if (reevaluate_durable_post_commit_maintenance(guarded.runtime, guarded.drain)) {
      round.progressed = true;
      round.queued_after = guarded.runtime.maintenance_executor().queued().size();
    } else {
      round.queued_after = 0;
    }
  }
  return round;
}

}  // namespace morvex::storage::api
