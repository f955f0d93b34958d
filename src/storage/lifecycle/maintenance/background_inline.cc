// Queueing and caller-driven running of the inline executor.
#include "storage/lifecycle/maintenance/background_inline.h"

#include <limits>

#include "core/saturating.h"
#include "storage/lifecycle/event_log.h"

namespace morvex::storage::lifecycle {
// Queues tasks under a mutex and runs them on the threads that call in. submit() refuses or pushes
// in one locked step, and run_one() takes a task, runs it unlocked and then updates the counters.
// The waiting and shutdown methods are built on run_one(), so queued work advances only through
// such calls. Capacity limits queued tasks, not running ones.
Result<void, SubmitRefusal> InlineMaintenanceExecutor::submit(uint8_t priority, BackgroundTask task) {
  std::lock_guard lock(mutex_);
  if (shutdown_requested_) return std::unexpected(SubmitRefusal::ShutdownRequested);
  if (heap_.size() >= capacity_) return std::unexpected(SubmitRefusal::QueueFull);
  uint64_t sequence = next_sequence_;
  core::saturating_increment(next_sequence_);
  heap_.push(TaskEnvelope{std::move(task), sequence, priority});
  return {};
}

bool InlineMaintenanceExecutor::run_one() {
  std::optional<TaskEnvelope> envelope;
  bool after_shutdown = false;
  {
    std::lock_guard lock(mutex_);
    envelope = heap_.pop();
    if (!envelope.has_value()) return false;
    core::saturating_increment(running_);
    // Sampled when the task is taken, so a task that itself requests shutdown is not counted as
    // run after shutdown.
    after_shutdown = shutdown_requested_;
  }
  std::optional<std::string> failure = run_task_catching(envelope->task);
  // Destroys the closure's captures before the task counts as completed and while the mutex is
  // free, so their destructors may call this executor.
  envelope->task = nullptr;
  if (failure.has_value()) {
    {
      std::lock_guard lock(mutex_);
      core::saturating_increment(panicked_);
      if (after_shutdown) core::saturating_increment(panicked_after_shutdown_);
    }
    log_event(EventLevel::Error, "inline maintenance task panicked: " + *failure);
  }
  std::lock_guard lock(mutex_);
  if (running_ > 0) --running_;
  // Failed tasks count as completed too, so a failure also satisfies wait_for_progress().
  core::saturating_increment(completed_);
  if (after_shutdown) core::saturating_increment(completed_after_shutdown_);
  return true;
}

void InlineMaintenanceExecutor::wait_for_idle() {
  while (run_one()) {
  }
}

bool InlineMaintenanceExecutor::wait_for_progress(uint64_t observed_completed, core::Duration timeout) {
  auto progressed_or_idle = [&](bool& idle) {
    std::lock_guard lock(mutex_);
    idle = heap_.empty() && running_ == 0;
    return completed_ > observed_completed;
  };
  bool idle = false;
  // The call fills idle before the right-hand side reads it, so the operand order matters.
  if (progressed_or_idle(idle) || idle) return true;
  if (timeout.is_zero()) return false;
  bool ran = run_one();
  // With observed_completed 3 and completed_ 3, running one task makes it 4, and 4 > 3 returns
  // true.
  if (progressed_or_idle(idle)) return true;
  if (ran || idle) return idle;
  // Nothing could run while a task runs: this call comes from inside that
  // task. Waiting would never end, so only the clock moves.
  clock_->sleep(timeout);
  return false;
}

bool InlineMaintenanceExecutor::request_shutdown() {
  std::lock_guard lock(mutex_);
  bool was_set = shutdown_requested_;
  shutdown_requested_ = true;
  return !was_set;
}

void InlineMaintenanceExecutor::shutdown(std::optional<core::Duration>) {
  {
    std::lock_guard lock(mutex_);
    shutdown_requested_ = true;
  }
  // The flag is already set, so drained tasks cannot queue more and the loop ends.
  while (run_one()) {
  }
}

BackgroundExecutorStats InlineMaintenanceExecutor::stats() const {
  std::lock_guard lock(mutex_);
  return BackgroundExecutorStats{
      .queued = heap_.size(),
      .running = running_,
      .completed = completed_,
      .completed_after_shutdown = completed_after_shutdown_,
      .panicked = panicked_,
      .panicked_after_shutdown = panicked_after_shutdown_,
      .worker_threads = 0,
  };
}

}  // namespace morvex::storage::lifecycle
