// Construction, notification, the drain task, progress waits and shutdown of
// the background runtime controller.
#include "storage/api/background_runtime_controller.h"

#include <algorithm>

#include "core/result.h"
#include "storage/lifecycle/maintenance/background_inline.h"
#include "storage/lifecycle/maintenance/background_threaded.h"

namespace morvex::storage::api {
namespace {

using lifecycle::BackgroundSchedulerError;

StorageApiError scheduler_error(const BackgroundSchedulerError& error) {
  if (error.kind == BackgroundSchedulerError::Kind::NoWorkerThreads) {
    return StorageApiError::invalid_argument("background_worker_count", error.message());
  }
  return StorageApiError::invalid_runtime_state(error.message());
}

// Gives a drain slot back exactly once: when the round returns, or when the
// round ends abnormally and the executor catches it. Without the latter, each
// failed round would keep a slot for good until no drain could run at all.
class DrainSlotRelease {
 public:
  explicit DrainSlotRelease(std::atomic<uint64_t>& active_drains) : active_drains_(active_drains) {}
  ~DrainSlotRelease() {
    if (!released_) active_drains_.fetch_sub(1);
  }
  DrainSlotRelease(const DrainSlotRelease&) = delete;
  DrainSlotRelease& operator=(const DrainSlotRelease&) = delete;
  void release() {
    active_drains_.fetch_sub(1);
    released_ = true;
  }

 private:
  std::atomic<uint64_t>& active_drains_;
  bool released_ = false;
};

}  // namespace

BackgroundRuntimeController::BackgroundRuntimeController(std::shared_ptr<lifecycle::MaintenanceExecutor> executor,
                                                         std::shared_ptr<const lifecycle::MaintenanceClock> clock,
                                                         uint64_t worker_count, uint64_t max_tasks_per_wake,
                                                         core::Duration max_runtime_per_wake, bool inline_mode)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      shutdown_requested_(std::make_shared<std::atomic<bool>>(false)),
      active_drains_(std::make_shared<std::atomic<uint64_t>>(0)),
      pending_priorities_(std::make_shared<std::atomic<uint64_t>>(0)),
      blocked_behind_active_(std::make_shared<std::atomic<bool>>(false)),
      worker_count_(worker_count),
      max_tasks_per_wake_(max_tasks_per_wake),
      max_runtime_per_wake_(max_runtime_per_wake),
      inline_mode_(inline_mode) {}

ApiResult<BackgroundRuntimeController> BackgroundRuntimeController::create(const StorageBackgroundOptions& options,
                                                                           bool inline_mode) {
  if (inline_mode) {
    auto clock = std::make_shared<lifecycle::ManualMaintenanceClock>();
    auto executor = std::make_shared<lifecycle::InlineMaintenanceExecutor>(clock, options.scheduler_queue_depth);
    return BackgroundRuntimeController(std::move(executor), std::move(clock), 1, options.max_tasks_per_wake,
                                       options.max_runtime_per_wake, true);
  }
  auto executor = lifecycle::BackgroundScheduler::with_thread_name_prefix(kWorkerThreadPrefix, options.worker_count,
                                                                          options.scheduler_queue_depth);
  if (!executor) return std::unexpected(scheduler_error(executor.error()));
  return BackgroundRuntimeController(std::move(*executor), std::make_shared<lifecycle::RealMaintenanceClock>(),
                                     options.worker_count, options.max_tasks_per_wake, options.max_runtime_per_wake,
                                     false);
}

BackgroundRuntimeController BackgroundRuntimeController::with_executor(
    std::shared_ptr<lifecycle::MaintenanceExecutor> executor, std::shared_ptr<const lifecycle::MaintenanceClock> clock,
    uint64_t worker_count, uint64_t max_tasks_per_wake, core::Duration max_runtime_per_wake, bool inline_mode) {
  MORVEX_CHECK(executor != nullptr && clock != nullptr, "a background controller needs an executor and a clock");
  MORVEX_CHECK(worker_count >= 1, "background maintenance scheduler requires at least one worker thread");
  return BackgroundRuntimeController(std::move(executor), std::move(clock), worker_count, max_tasks_per_wake,
                                     max_runtime_per_wake, inline_mode);
}

bool BackgroundRuntimeController::take_drain_slot() const {
  uint64_t active = active_drains_->load();
  while (active < worker_count_) {
    if (active_drains_->compare_exchange_weak(active, active + 1)) return true;
  }
  return false;
}

void BackgroundRuntimeController::notify_drain(uint8_t priority, SharedBackgroundDrain drain) const {
  MORVEX_CHECK(priority < 64, "background drain priority must be below 64");
  if (shutdown_requested_->load()) return;
  if (blocked_behind_active_->load() && active_drains_->load() > 0) {
    // The last round found only work waiting on a running drain's task; that
    // drain picks it up when its task ends and goes again at its round's end,
    // so leave the request to it rather than run a round that finds nothing.
    pending_priorities_->fetch_or(uint64_t{1} << priority);
    // As below: the bit is seen unless every drain finished in between.
    if (active_drains_->load() > 0) return;
  }
  while (!take_drain_slot()) {
    if (inline_mode_ && executor_->stats().running == 0) {
      // The one inline slot is held by a drain that an earlier drain queued
      // from inside itself and that has not started: it covers this request,
      // and nothing else would run it until someone waits. Run it here.
      (void)executor_->wait_for_progress(executor_->stats().completed, max_runtime_per_wake_);
      return;
    }
    pending_priorities_->fetch_or(uint64_t{1} << priority);
    // A drain that gave its slot back and swapped the mask between the failed
    // reservation and the bit would never see the bit; with a slot free now,
    // go round and take it rather than leave the request stranded.
    if (active_drains_->load() >= worker_count_) return;
  }
  if (!submit_drain(priority, std::move(drain))) {
    active_drains_->fetch_sub(1);
    return;
  }
  if (!inline_mode_) return;
  // Called from inside a running inline drain: the new drain waits its turn.
  if (executor_->stats().running > 0) return;
  (void)executor_->wait_for_progress(executor_->stats().completed, max_runtime_per_wake_);
}

bool BackgroundRuntimeController::submit_drain(uint8_t priority, SharedBackgroundDrain drain) const {
  auto task = [controller = *this, priority, drain = std::move(drain)]() mutable {
    controller.run_drain_task(priority, std::move(drain));
  };
  return executor_->submit(priority, std::move(task)).has_value();
}

void BackgroundRuntimeController::run_drain_task(uint8_t priority, SharedBackgroundDrain drain) const {
  DrainSlotRelease slot(*active_drains_);
  const BackgroundDrainRound round =
      (*drain)(BackgroundDrainLimits{.max_tasks = max_tasks_per_wake_, .max_runtime = max_runtime_per_wake_}, clock_);
  slot.release();
  if (!inline_mode_) blocked_behind_active_->store(round.tasks_run == 0 && !round.progressed && round.queued_after > 0);
  const uint64_t pending = pending_priorities_->exchange(0);
  if (pending != 0 || (round.queued_after > 0 && round.progressed)) notify_drain(priority, std::move(drain));
}

bool BackgroundRuntimeController::wait_for_progress_until(uint64_t observed_completed, core::Duration deadline) const {
  const core::Duration now = clock_->now();
  if (deadline <= now) return false;
  const core::Duration remaining = deadline.saturating_sub(now);
  const bool answer = executor_->wait_for_progress(observed_completed, remaining);
  if (inline_mode_) {
    const core::Duration elapsed = clock_->now().saturating_sub(now);
    const core::Duration step = std::min(remaining, max_runtime_per_wake_);
    if (elapsed < step) clock_->sleep(step.saturating_sub(elapsed));
  }
  return answer;
}

BackgroundShutdown BackgroundRuntimeController::shutdown(core::Duration timeout) const {
  const bool already_requested = shutdown_requested_->exchange(true);
  if (!already_requested) executor_->shutdown(timeout);
  return BackgroundShutdown{.stats = executor_->stats(), .performed = !already_requested};
}

BackgroundShutdown BackgroundRuntimeController::stop_and_join() const {
  const bool already_requested = shutdown_requested_->exchange(true);
  // Called again after a shutdown: the executor then only waits for the
  // tasks still running.
  executor_->shutdown(std::nullopt);
  return BackgroundShutdown{.stats = executor_->stats(), .performed = !already_requested};
}

}  // namespace morvex::storage::api
