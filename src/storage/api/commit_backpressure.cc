// The committer's waits under storage pressure, WAL growth and the throttle.
#include "storage/api/commit_backpressure.h"

#include <algorithm>
#include <limits>

#include "core/saturating.h"
#include "storage/service/backend_failure.h"
#include "storage/api/commit_dispatch_target.h"

namespace morvex::storage::api {

using core::Duration;
using lifecycle::LifecycleStoragePressureReason;

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The 250 ms slice that ends no later than `deadline`.
Duration slice_end(Duration now, Duration deadline) { return std::min(now.saturating_add(kBackpressureSlice), deadline); }

// Whether the WAL no longer asks the committer to wait.
bool wal_growth_relieved(CommitDispatchTarget& target) {
  const std::optional<CommitWalGrowthSnapshot> current = target.wal_growth_snapshot();
  return (!current || !current->over_limit) && !target.wal_growth_exceeds_hard_cap();
}

// Waits for a completed background task as `wait_for_progress_until` does,
// but in short steps that look at the WAL between them: a truncation or a
// watermark that relieves the WAL need not be the task whose completion the
// wait watches (a long compaction of an inherited backlog can hold the slice
// for its whole length), and the committer must not sit out the slice once
// the WAL is back under its limit. True when a task completed or the executor
// went idle, like the wait it stands for.
bool wait_for_progress_or_wal_relief(CommitDispatchTarget& target, const BackgroundRuntimeController& controller,
                                     uint64_t completed, Duration until) {
  const lifecycle::MaintenanceClock& clock = *controller.clock();
  for (;;) {
    const Duration step_end = std::min(clock.now().saturating_add(kWalReliefStep), until);
    if (controller.wait_for_progress_until(completed, step_end)) return true;
    if (clock.now() >= until || wal_growth_relieved(target)) return false;
  }
}

// Whether the storage had no room for what the task wrote. The error itself
// is no backend or service error, so its own source chain is walked as it is
// rather than the error copied into a new chain head.
bool failed_for_want_of_room(const lifecycle::LifecycleError& failure) {
  return service::ran_out_of_room(failure.source().get());
}

}  // namespace

CommitPressureSnapshot CommitPressureSnapshot::of(const lifecycle::LifecycleStoragePressure& p) {
  return CommitPressureSnapshot{
      .backlog = {p.frozen_tables, p.frozen_bytes, p.active_bytes, p.level_zero_tables, p.branch_tables,
                  p.inherited_layers, p.queued_tasks},
      .severity = p.severity,
  };
}

CommitWalGrowthSnapshot CommitWalGrowthSnapshot::of(const lifecycle::LifecycleWalGrowthBackpressure& b) {
  return CommitWalGrowthSnapshot{
      .retained_bytes = b.growth_facts.retained_bytes,
      .retained_segments = b.growth_facts.segment_count,
      .commits_since_flush_watermark = b.commits_since_flush_watermark,
      .over_limit = b.trigger != lifecycle::kNoWalGrowthTrigger,
  };
}

bool pressure_improved(LifecycleStoragePressureReason reason, const CommitPressureSnapshot& before,
                       const CommitPressureSnapshot& after) {
  const size_t measures = reason == LifecycleStoragePressureReason::FrozenBacklog ? 3 : before.backlog.size();
  for (size_t i = 0; i < measures; ++i) {
    if (after.backlog[i] < before.backlog[i]) return true;
  }
  return reason != LifecycleStoragePressureReason::FrozenBacklog && after.severity < before.severity;
}

bool wal_growth_improved(const CommitWalGrowthSnapshot& before, const CommitWalGrowthSnapshot& after) {
  return after.retained_segments < before.retained_segments || after.retained_bytes < before.retained_bytes ||
         !after.over_limit || after.commits_since_flush_watermark < before.commits_since_flush_watermark;
}

bool wait_before_pressure_retry(CommitDispatchTarget& target, const lifecycle::LifecycleError& refusal,
                                std::optional<Duration>& deadline, std::optional<lifecycle::LifecycleError>* full_disk) {
  const BackgroundRuntimeController& controller = *target.controller();
  const lifecycle::MaintenanceClock& clock = *controller.clock();
  const Duration now = clock.now();
  if (!deadline) deadline = now.saturating_add(kPressureRetryWindow);
  if (now >= *deadline) return false;
  const Duration until = slice_end(now, *deadline);
  const core::BranchId branch_id = refusal.branch_id();

  target.relieve_pressure(branch_id, refusal.pressure_reason());

  uint64_t progress = controller.stats().completed;
  const std::optional<MaintenanceFailures> failures_before = target.maintenance_failures();
  const std::optional<CommitPressureSnapshot> before = target.pressure_snapshot(branch_id);
  const std::optional<uint64_t> completed_before = target.completed_tasks();
  const auto completed_grew = [&] {
    const std::optional<uint64_t> completed = target.completed_tasks();
    return completed_before && completed && *completed > *completed_before;
  };
  target.notify_drain();
  // A runtime that signals finished tasks wakes the committer as one installs;
  // a drain round runs many, so its end may be a whole slice away.
  const std::optional<bool> signalled =
      completed_before ? target.wait_for_completed_tasks(*completed_before, until) : std::nullopt;
  while (!signalled) {
    if (!controller.wait_for_progress_until(progress, until)) break;
    if (completed_grew() || clock.now() >= until) break;
    const uint64_t next = controller.stats().completed;
    // An idle executor answers at once: pause a little rather than spin on it.
    if (next == progress) clock.sleep(Duration::from_millis(1));
    progress = next;
  }
  const std::optional<CommitPressureSnapshot> after = target.pressure_snapshot(branch_id);
  const bool improved = before && after && pressure_improved(refusal.pressure_reason(), *before, *after);
  if (!improved && failures_before) {
    std::optional<MaintenanceFailures> failures_after = target.maintenance_failures();
    if (failures_after && failures_after->count > failures_before->count && failures_after->last &&
        failed_for_want_of_room(*failures_after->last)) {
      if (full_disk != nullptr) *full_disk = std::move(failures_after->last);
      return false;
    }
  }
  if (completed_grew() || improved || controller.stats().running != 0) deadline.reset();
  return true;
}

void wait_out_wal_growth(CommitDispatchTarget& target, std::optional<uint8_t> action) {
  using lifecycle::LifecycleWalGrowthAction;
  if (!action || !target.controller()) return;
  if (*action != lifecycle::action_byte(LifecycleWalGrowthAction::Enqueued) &&
      *action != lifecycle::action_byte(LifecycleWalGrowthAction::Coalesced)) {
    return;
  }
  const BackgroundRuntimeController& controller = *target.controller();
  const lifecycle::MaintenanceClock& clock = *controller.clock();
  const Duration deadline = clock.now().saturating_add(kPressureRetryWindow);
  uint64_t stalls = 0;
  for (;;) {
    const std::optional<CommitWalGrowthSnapshot> current = target.wal_growth_snapshot();
    if ((!current || !current->over_limit) && !target.wal_growth_exceeds_hard_cap()) return;
    const Duration now = clock.now();
    if (now >= deadline) return;
    const std::optional<CommitWalGrowthSnapshot> s0 = target.wal_growth_snapshot();
    const Duration until = slice_end(now, deadline);
    if (target.durable()) target.evaluate_wal_growth();
    target.notify_drain();

    const lifecycle::BackgroundExecutorStats stats = controller.stats();
    const std::optional<CommitLifecycleWork> work = target.lifecycle_work();
    const uint64_t pending = core::saturating_add(core::saturating_add(stats.queued, stats.running), work ? work->queued : 0);
    if (pending == 0 && !(work && work->active)) return;
    const bool progressed = wait_for_progress_or_wal_relief(target, controller, stats.completed, until);
    const std::optional<CommitWalGrowthSnapshot> s1 = target.wal_growth_snapshot();
    if (s0 && s1 && wal_growth_improved(*s0, *s1)) {
      stalls = 0;
      continue;
    }
    const std::optional<CommitLifecycleWork> again = target.lifecycle_work();
    if (!again) {
      if (progressed) continue;
    } else if (again->active) {
      stalls = 0;
      continue;
    } else if (progressed && again->queued > 0) {
      if (stalls < 3) {
        ++stalls;
        continue;
      }
    } else if (progressed) {
      continue;
    }
    // Nothing moves: hold on only while the WAL sits at its hard cap.
    if (!target.wal_growth_exceeds_hard_cap()) return;
    stalls = 0;
  }
}

void wait_out_throttle(CommitDispatchTarget& target, uint64_t delay_ms) {
  if (delay_ms == 0 || !target.controller()) return;
  target.notify_drain();
  if (!target.durable()) return;
  const BackgroundRuntimeController& controller = *target.controller();
  // No completed count passes the maximum: the wait ends at the delay or
  // when the background has nothing queued or running.
  (void)controller.wait_for_progress_until(
      kMax, controller.clock()->now().saturating_add(Duration::from_millis(delay_ms)));
}

}  // namespace morvex::storage::api
