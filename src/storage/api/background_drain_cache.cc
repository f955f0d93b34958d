// The in-memory drain round: choose a step under the lock (a background flush,
// else a one-step flush, else a background table rewrite), build off the lock,
// finish under the lock; stop on time, task budget, waiting foreground work,
// lack of work or the first error.
#include "storage/api/background_drain_cache.h"

#include <mutex>
#include <optional>
#include <utility>

#include "storage/lifecycle/cache/cache_runtime.h"

namespace morvex::storage::api {
namespace {

using lifecycle::CacheBackgroundMaintenanceStep;
using lifecycle::LifecycleCacheRuntime;
using lifecycle::LifecycleResult;

LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> choose_step(LifecycleCacheRuntime& runtime) {
  MORVEX_ASSIGN_OR_RETURN(std::optional<CacheBackgroundMaintenanceStep> flush,
                          runtime.start_next_background_flush_maintenance());
  if (flush) return flush;
  MORVEX_ASSIGN_OR_RETURN(std::optional<lifecycle::MaintenanceOutcome> ran, runtime.run_next_flush_maintenance());
  if (ran) return CacheBackgroundMaintenanceStep::completed(std::move(*ran));
  return runtime.start_next_background_table_rewrite_maintenance();
}

}  // namespace

bool reevaluate_cache_post_commit_maintenance(LifecycleCacheRuntime& runtime, DrainCounters& drain) {
  if (!drain.note_reevaluation(runtime.executor().stats().completed)) return false;
  const uint64_t enqueued_before = runtime.executor().stats().enqueued;
  const lifecycle::PostCommitMaintenanceReport report =
      runtime.schedule_post_commit_maintenance_for_branch(runtime.seeded_branch_id());
  // The report speaks for the seeded branch's own pressure; the executor's
  // count also sees the tasks queued for the other branches.
  return report.action == lifecycle::PostCommitMaintenanceAction::Enqueued ||
         runtime.executor().stats().enqueued != enqueued_before;
}

BackgroundDrainRound drain_cache_background_round(const SharedRuntime<LifecycleCacheRuntime>& shared,
                                                  const ForegroundWaiters& foreground_waiters,
                                                  const BackgroundDrainLimits& limits,
                                                  std::shared_ptr<const lifecycle::MaintenanceClock> clock) {
  GuardedRuntime<LifecycleCacheRuntime>& guarded = *shared;
  const core::Duration start = clock->now();
  BackgroundDrainRound round;
  bool rescheduled = false;

  while (round.tasks_run < limits.max_tasks) {
    // The runtime is being dropped: nothing more is worth doing for it.
    if (guarded.background_stop.stop_requested()) return round;
    if (clock->now().saturating_sub(start) >= limits.max_runtime) break;
    if (round.tasks_run > 0 && foreground_waiters != nullptr && foreground_waiters->load() != 0) break;

    size_t queued_before = 0;
    LifecycleResult<std::optional<CacheBackgroundMaintenanceStep>> chosen = std::nullopt;
    {
      std::lock_guard lock(guarded.mutex);
      queued_before = guarded.runtime.executor().queued().size();
      chosen = choose_step(guarded.runtime);
    }
    if (!chosen) {
      std::lock_guard lock(guarded.mutex);
      if (guarded.runtime.executor().queued().size() < queued_before) round.progressed = true;
      break;
    }
    if (!chosen->has_value()) {
      bool queued_new = false;
      if (!rescheduled) {
        std::lock_guard lock(guarded.mutex);
        queued_new = reevaluate_cache_post_commit_maintenance(guarded.runtime, guarded.drain);
      }
      if (!queued_new) break;
      rescheduled = true;
      round.progressed = true;
      continue;
    }

    CacheBackgroundMaintenanceStep step = std::move(**chosen);
    if (step.is_build()) {
      lifecycle::CacheBackgroundMaintenanceBuild inputs = std::move(step.build_inputs());
      const lifecycle::MaintenanceTask task = inputs.task();
      auto built = std::move(inputs).build();
      std::lock_guard lock(guarded.mutex);
      auto finished = built ? guarded.runtime.finish_background_maintenance(std::move(built).value())
                            : guarded.runtime.finish_failed_background_maintenance(task, std::move(built).error());
      if (!finished) break;
    }
    // A completed step was already recorded by the executor.
    round.tasks_run += 1;
    round.progressed = true;
  }

  {
    std::lock_guard lock(guarded.mutex);
    round.queued_after = guarded.runtime.executor().queued().size();
    if (round.tasks_run > 0 && round.queued_after == 0) {
      if (reevaluate_cache_post_commit_maintenance(guarded.runtime, guarded.drain)) {
        round.progressed = true;
        round.queued_after = guarded.runtime.executor().queued().size();
      } else {
        round.queued_after = 0;
      }
    }
  }
  return round;
}

}  // namespace morvex::storage::api
