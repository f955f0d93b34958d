// BackgroundRuntimeController: the background half of an open durable runtime.
// It owns the maintenance executor (named worker threads, or an inline queue
// run by whichever thread waits) and the clock bounding background work, and
// turns "there may be maintenance to do" into bounded drain rounds: at most
// one per worker at a time, with notifications that find every worker busy
// collapsed into a bit per priority that makes a finishing drain go again.
//
// A copyable handle: copies (one rides in every submitted drain task) share
// the executor, the clock and the three atomic cells; the limits are plain
// copies. Every operation may be called from any thread, worker threads and
// running drains included; no operation takes a lock of its own, and none is
// held while a drain round runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/duration.h"
#include "storage/api/background_drain.h"
#include "storage/api/storage_api_error.h"
#include "storage/api/storage_open_options.h"
#include "storage/lifecycle/maintenance/maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_clock.h"

namespace morvex::storage::api {

// The answer of a shutdown: the executor's statistics read afterwards, and
// whether this call was the one that shut it down.
struct BackgroundShutdown {
  lifecycle::BackgroundExecutorStats stats;
  bool performed = false;
  bool operator==(const BackgroundShutdown&) const = default;
};

class BackgroundRuntimeController {
 public:
  static constexpr std::string_view kWorkerThreadPrefix = "morvex-storage-maint-bg";
  // The executor priority every caller notifies with.
  static constexpr uint8_t kDrainPriority = 2;

  // Threaded: `worker_count` workers named "morvex-storage-maint-bg-{i}" over
  // a real clock. Inline (`inline_mode`): one inline executor over a manual
  // clock starting at 0, whatever the worker count. The queue holds at most
  // `scheduler_queue_depth` drains. Fails only when the workers cannot be
  // started (or none were asked for), with the scheduler's message.
  static ApiResult<BackgroundRuntimeController> create(const StorageBackgroundOptions& options, bool inline_mode);

  // Over an executor and clock the caller built; `worker_count` bounds the
  // drains submitted at once and must be at least 1.
  static BackgroundRuntimeController with_executor(std::shared_ptr<lifecycle::MaintenanceExecutor> executor,
                                                   std::shared_ptr<const lifecycle::MaintenanceClock> clock,
                                                   uint64_t worker_count, uint64_t max_tasks_per_wake,
                                                   core::Duration max_runtime_per_wake, bool inline_mode);

  // Asks for one drain round; never blocks in threaded mode and never fails.
  // After shutdown, and while every drain slot is taken, nothing is submitted
  // (the latter leaves bit `priority` set so a finishing drain goes again);
  // threaded, the same holds while a drain runs and the last round to end
  // found its queued work waiting on that drain's task.
  // Inline mode runs the drain on the calling thread unless the caller is
  // itself inside a running drain, in which case the new drain is only queued
  // and runs at the next notification or wait. `priority` is below 64.
  void notify_drain(uint8_t priority, SharedBackgroundDrain drain) const;

  // Submits one drain task at `priority`; false when the executor refused it.
  // Takes no drain slot: notify_drain does that around it.
  bool submit_drain(uint8_t priority, SharedBackgroundDrain drain) const;

  // Waits until the executor has completed more than `observed_completed`
  // tasks or is idle (true), or `deadline` on this controller's clock passes
  // (false; at once when it already has). In inline mode each wait moves the
  // manual clock on by up to one wake's runtime, so its deadlines expire
  // without real waiting.
  bool wait_for_progress_until(uint64_t observed_completed, core::Duration deadline) const;

  // Stops background work: the first call shuts the executor down within
  // `timeout` (joining its workers); every call returns fresh statistics.
  BackgroundShutdown shutdown(core::Duration timeout) const;
  // Stops background work without a time bound: after it returns no task of
  // this executor runs, including any an earlier shutdown stopped waiting
  // for. For the drop of a runtime, whose drains stop early on their own.
  BackgroundShutdown stop_and_join() const;

  lifecycle::BackgroundExecutorStats stats() const { return executor_->stats(); }
  const std::shared_ptr<lifecycle::MaintenanceExecutor>& executor() const { return executor_; }
  const std::shared_ptr<const lifecycle::MaintenanceClock>& clock() const { return clock_; }
  uint64_t worker_count() const { return worker_count_; }
  uint64_t max_tasks_per_wake() const { return max_tasks_per_wake_; }
  core::Duration max_runtime_per_wake() const { return max_runtime_per_wake_; }
  bool inline_mode() const { return inline_mode_; }
  bool shutdown_requested() const { return shutdown_requested_->load(); }
  uint64_t active_drains() const { return active_drains_->load(); }
  uint64_t pending_priorities() const { return pending_priorities_->load(); }

 private:
  BackgroundRuntimeController(std::shared_ptr<lifecycle::MaintenanceExecutor> executor,
                              std::shared_ptr<const lifecycle::MaintenanceClock> clock, uint64_t worker_count,
                              uint64_t max_tasks_per_wake, core::Duration max_runtime_per_wake, bool inline_mode);

  // Reserves one of the worker_count drain slots; false when all are taken.
  bool take_drain_slot() const;
  // The body of one submitted drain task.
  void run_drain_task(uint8_t priority, SharedBackgroundDrain drain) const;

  std::shared_ptr<lifecycle::MaintenanceExecutor> executor_;
  std::shared_ptr<const lifecycle::MaintenanceClock> clock_;
  std::shared_ptr<std::atomic<bool>> shutdown_requested_;
  // Drains submitted whose round has not finished; never above worker_count_.
  std::shared_ptr<std::atomic<uint64_t>> active_drains_;
  // Bit p: a drain of priority p was asked for while no slot was free.
  std::shared_ptr<std::atomic<uint64_t>> pending_priorities_;
  // The last round to end ran nothing and changed nothing with work still
  // queued: that work waits on a task another drain is running.
  std::shared_ptr<std::atomic<bool>> blocked_behind_active_;
  uint64_t worker_count_;
  uint64_t max_tasks_per_wake_;
  core::Duration max_runtime_per_wake_;
  bool inline_mode_;
};

}  // namespace morvex::storage::api
