// Closing the storage runtime: stop the background controller, close the
// lifecycle runtime under the runtime lock, and only when that succeeded turn
// the slot Closed and keep the report. A failed close changes nothing the
// caller can see, so the close can be retried; a repeated close answers with
// the first close's report.
#include <chrono>
#include <thread>
#include <variant>

#include "storage/api/map_lower_error.h"
#include "storage/api/runtime_access.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/runtime.h"
#include "storage/lifecycle/lifecycle_close_outcome.h"
#include "storage/lifecycle/recovery_health.h"

namespace morvex::storage::api {
namespace {

using lifecycle::LifecycleCloseOutcome;
using lifecycle::LifecycleError;

constexpr uint8_t kApiClosePhaseBits = 0x0F;

// Shuts the controller down (once: a retry finds the flag set and skips the
// shutdown and its panic check) and reads its statistics.
template <class Runtime>
ApiResult<StorageCloseExecutorStats> stop_background(const RuntimeSlot<Runtime>& slot,
                                                     const StorageCloseOptions& options) {
  if (!slot.controller().has_value()) return StorageCloseExecutorStats{};
  const BackgroundShutdown shutdown = slot.controller()->shutdown(options.shutdown_timeout);
  if (shutdown.performed && shutdown.stats.panicked_after_shutdown != 0) {
    return std::unexpected(map_lifecycle_error(
        LifecycleError::maintenance_task_failed("background maintenance task panicked during close shutdown")));
  }
  return StorageCloseExecutorStats{.worker_threads = shutdown.stats.worker_threads,
                                   .queued = shutdown.stats.queued,
                                   .running = shutdown.stats.running,
                                   .completed = shutdown.stats.completed};
}

struct LifecycleClosed {
  LifecycleCloseOutcome outcome;
  StorageRecoveryDiagnostics diagnostics;
};

// The in-memory runtime reports the health it opened with, read before the close.
ApiResult<LifecycleClosed> close_lifecycle(lifecycle::LifecycleCacheRuntime& runtime) {
  StorageRecoveryDiagnostics diagnostics = map_diagnostics_recovery(runtime.open_outcome().recovery_health());
  auto closed = runtime.close();
  if (!closed) return std::unexpected(map_lifecycle_error(std::move(closed).error()));
  return LifecycleClosed{*closed, std::move(diagnostics)};
}

// The durable runtime's health may change while it closes: read it after.
ApiResult<LifecycleClosed> close_lifecycle(lifecycle::durable::LifecycleDurableLocalRuntime& runtime) {
  auto closed = runtime.close();
  if (!closed) return std::unexpected(map_lifecycle_error(std::move(closed).error()));
  return LifecycleClosed{*closed, map_diagnostics_recovery(runtime.recovery_health())};
}

StorageCloseReport close_report_of(const StorageCloseExecutorStats& stats, const LifecycleCloseOutcome& outcome) {
  return StorageCloseReport{.executor_stats = stats,
                            .completed_phases = static_cast<uint8_t>(outcome.completed_phases & kApiClosePhaseBits),
                            .close_status = static_cast<uint8_t>(outcome.status >= 2 ? 2 : 1),
                            .already_closed = outcome.status == LifecycleCloseOutcome::kAlreadyClosed,
                            .left_unwritten = outcome.left_unwritten};
}

// How long a close waits for table manifests that workers are writing
// without the lock; past it the close fails and can be retried.
constexpr auto kOffLockPublicationWait = std::chrono::seconds(10);

bool publication_in_flight(const lifecycle::LifecycleCacheRuntime&) { return false; }
bool publication_in_flight(const lifecycle::durable::LifecycleDurableLocalRuntime& runtime) {
  return runtime.table_manifest_publication_in_flight();
}

template <class Runtime>
ApiResult<std::pair<StorageCloseReport, StorageRecoveryDiagnostics>> close_slot(const RuntimeSlot<Runtime>& slot,
                                                                               const StorageCloseOptions& options) {
  MORVEX_ASSIGN_OR_RETURN(const StorageCloseExecutorStats stats, stop_background(slot, options));
  // The close writes and syncs the WAL's buffer itself.
  slot.stop_wal_flush_timer();
  // A worker the shutdown stopped waiting for may be writing a branch's
  // table manifest without the lock; its finish needs the lock, so the wait
  // happens without it. The lifecycle close refuses while such a write is
  // in flight, so a write that starts after the check is waited for too.
  const auto deadline = std::chrono::steady_clock::now() + kOffLockPublicationWait;
  while (true) {
    {
      detail::LockedRuntime locked(slot);
      if (!publication_in_flight(locked.runtime()) || std::chrono::steady_clock::now() >= deadline) {
        MORVEX_ASSIGN_OR_RETURN(LifecycleClosed closed, close_lifecycle(locked.runtime()));
        return std::pair{close_report_of(stats, closed.outcome), std::move(closed.diagnostics)};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

ApiResult<StorageCloseReport> StorageRuntime::close() { return close_with_options(StorageCloseOptions{}); }

ApiResult<StorageCloseReport> StorageRuntime::close_with_options(const StorageCloseOptions& options) {
  std::optional<std::pair<StorageCloseReport, StorageRecoveryDiagnostics>> closed;
  if (const CacheRuntimeSlot* slot = state_->cache_slot()) {
    MORVEX_ASSIGN_OR_RETURN(closed, close_slot(*slot, options));
  } else if (const DurableRuntimeSlot* slot = state_->durable_slot()) {
    MORVEX_ASSIGN_OR_RETURN(closed, close_slot(*slot, options));
  } else {
    StorageCloseReport repeated = state_->close_report().value_or(StorageCloseReport{});
    repeated.already_closed = true;
    return repeated;
  }
  // The runtime lock is released: dropping the slot lets go of the runtime.
  mark_closed(std::move(closed->second), closed->first);
  return closed->first;
}

}  // namespace morvex::storage::api
