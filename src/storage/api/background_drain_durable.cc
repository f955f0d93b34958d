// The durable drain round: buffered log frames first, then one-step runs of
// queued flushes and table rewrites under the lock, within the round's limits.
#include "storage/api/background_drain_durable.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "storage/lifecycle/durable/durable_runtime.h"

namespace morvex::storage::api {
namespace {

using lifecycle::LifecycleResult;
using lifecycle::MaintenanceOutcome;
using lifecycle::MaintenanceTaskKind;
using lifecycle::durable::LifecycleDurableLocalRuntime;

// One step: the first queued flush of one branch, else the best-scored table rewrite, run
// to its end. None when neither starts (nothing queued, or its lane is busy).
LifecycleResult<std::optional<MaintenanceOutcome>> run_next_step(LifecycleDurableLocalRuntime& runtime) {
  const lifecycle::LifecycleMaintenanceExecutor& executor = runtime.maintenance_executor();
  const auto index = executor.next_task_index(lifecycle::task_of_kind(MaintenanceTaskKind::Flush));
  // A global flush writes every branch at once under the lock; it is left to
  // close and explicit maintenance, and holds back the flushes queued after it.
  if (index && executor.queued()[*index].request.scope.tag == lifecycle::MaintenanceTaskScope::Tag::Branch) {
    auto flushed = runtime.run_flush_maintenance_task(executor.queued()[*index].id);
    if (!flushed || flushed->has_value()) return flushed;
  }
  const std::optional<lifecycle::MaintenanceTask> scored = runtime.next_scored_table_rewrite_task();
  if (!scored) return std::nullopt;
  const lifecycle::MaintenanceTask& task = *scored;
  if (task.request.kind == MaintenanceTaskKind::Compaction) return runtime.run_compaction_maintenance_task(task.id);
  return runtime.run_materialization_maintenance_task(task.id);
}

uint64_t queued_with_preheat(const LifecycleDurableLocalRuntime& runtime) {
  const uint64_t preheat = runtime.cache_preheat_pending() || runtime.cache_preheat_active() ? 1 : 0;
  return runtime.maintenance_executor().queued().size() + preheat;
}

}  // namespace

bool reevaluate_durable_post_commit_maintenance(LifecycleDurableLocalRuntime& runtime) {
  const uint64_t completed = runtime.maintenance_executor().stats().completed;
  if (runtime.drain_reevaluated_completed() == completed) return false;
  runtime.set_drain_reevaluated_completed(completed);
  auto scheduled = runtime.schedule_post_commit_maintenance_for_branch(runtime.seed_branch_id());
  return scheduled.has_value() && *scheduled;
}

BackgroundDrainRound drain_durable_background_round(const SharedRuntime<LifecycleDurableLocalRuntime>& shared,
                                                    const ForegroundWaiters& foreground_waiters,
                                                    const BackgroundDrainLimits& limits,
                                                    std::shared_ptr<const lifecycle::MaintenanceClock> clock) {
  GuardedRuntime<LifecycleDurableLocalRuntime>& guarded = *shared;
  const core::Duration start = clock->now();
  BackgroundDrainRound round;
  bool rescheduled = false;

  {
    std::lock_guard lock(guarded.mutex);
    service::WalService& wal = guarded.runtime.commit_parts().wal;
    if (wal.flush_due(std::chrono::steady_clock::now()) && wal.flush_pending().has_value()) round.progressed = true;
  }

  while (round.tasks_run < limits.max_tasks) {
    if (clock->now().saturating_sub(start) >= limits.max_runtime) break;
    if (round.tasks_run > 0 && foreground_waiters != nullptr && foreground_waiters->load() != 0) break;

    std::unique_lock lock(guarded.mutex);
    const size_t queued_before = guarded.runtime.maintenance_executor().queued().size();
    auto ran = run_next_step(guarded.runtime);
    if (!ran) {
      if (guarded.runtime.maintenance_executor().queued().size() < queued_before) round.progressed = true;
      break;
    }
    if (!ran->has_value()) {
      const bool queued_new = !rescheduled && reevaluate_durable_post_commit_maintenance(guarded.runtime);
      if (!queued_new) break;
      rescheduled = true;
      round.progressed = true;
      continue;
    }
    round.tasks_run += 1;
    round.progressed = true;
  }

  std::lock_guard lock(guarded.mutex);
  round.queued_after = queued_with_preheat(guarded.runtime);
  if (round.tasks_run > 0 && round.queued_after == 0) {
    if (reevaluate_durable_post_commit_maintenance(guarded.runtime)) {
      round.progressed = true;
      round.queued_after = guarded.runtime.maintenance_executor().queued().size();
    } else {
      round.queued_after = 0;
    }
  }
  return round;
}

}  // namespace morvex::storage::api
