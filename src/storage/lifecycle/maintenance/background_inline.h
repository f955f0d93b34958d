// The inline maintenance executor: it only queues tasks; they run on whichever
// thread waits on it (wait_for_idle, wait_for_progress, run_one) or shuts it
// down. Paired with a manual clock, so inline runs never really sleep.
//
// Any thread may call it, tasks included. One mutex guards all its state and is
// never held while a task runs, so a task may submit to its own executor.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "storage/lifecycle/maintenance/maintenance_executor.h"
#include "storage/lifecycle/maintenance/maintenance_clock.h"

namespace morvex::storage::lifecycle {

class InlineMaintenanceExecutor final : public MaintenanceExecutor {
 public:
  InlineMaintenanceExecutor(std::shared_ptr<const MaintenanceClock> clock, uint64_t capacity)
      : clock_(std::move(clock)), capacity_(capacity) {}

  // Queues the task; nothing runs.
  Result<void, SubmitRefusal> submit(uint8_t priority, BackgroundTask task) override;
  void wait_for_idle() override;
  bool wait_for_progress(uint64_t observed_completed, core::Duration timeout) override;
  bool request_shutdown() override;
  // Runs every queued task on the calling thread; the timeout is not used.
  void shutdown(std::optional<core::Duration> timeout) override;
  BackgroundExecutorStats stats() const override;

  // Runs the first queued task on the calling thread; false when none was queued.
  bool run_one();

 private:
  std::shared_ptr<const MaintenanceClock> clock_;
  mutable std::mutex mutex_;
  // All guarded by mutex_.
  TaskHeap heap_;
  uint64_t next_sequence_ = 0;
  uint64_t running_ = 0;
  const uint64_t capacity_;
  uint64_t completed_ = 0;
  uint64_t completed_after_shutdown_ = 0;
  uint64_t panicked_ = 0;
  uint64_t panicked_after_shutdown_ = 0;
  bool shutdown_requested_ = false;
};

}  // namespace morvex::storage::lifecycle
