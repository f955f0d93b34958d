// StorageRuntime: the storage engine's one public object per open database.
// Every later storage operation goes through it: its slot holds the open
// lifecycle runtime (in-memory or durable-local) until a close succeeds, then
// stays Closed for good; beside the slot it keeps the open report, the
// recovery diagnostics, the close report and the highest commit timestamp it
// has seen.
//
// Shared by reference between threads. `last_commit_timestamp` is atomic; the
// lifecycle runtime is guarded by the runtime lock inside the slot; the slot,
// the diagnostics and the close report change only inside close, which the
// caller runs with exclusive access.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/time.h"
#include "storage/api/api_commit_batch.h"
#include "storage/api/commit_backpressure.h"
#include "storage/api/commit_summary.h"
#include "storage/api/runtime_slot.h"
#include "storage/api/storage_api_error.h"
#include "storage/api/storage_backend.h"
#include "storage/api/storage_branch_action.h"
#include "storage/api/storage_open_options.h"
#include "storage/api/storage_open_report.h"
#include "storage/api/storage_read_request.h"
#include "storage/api/storage_runtime_records.h"
#include "storage/api/storage_timeline_query.h"

namespace morvex::storage::lifecycle {
class LifecycleCacheRuntime;
class RecoveryHealth;
namespace durable {
class LifecycleDurableLocalRuntime;
}
}  // namespace morvex::storage::lifecycle
namespace morvex::storage::branch {
class BranchReadView;
}
namespace morvex::storage::commit {
class CommitTimelineView;
}

namespace morvex::storage::api {

class CommitDispatchTarget;

using CacheRuntimeSlot = RuntimeSlot<lifecycle::LifecycleCacheRuntime>;
using DurableRuntimeSlot = RuntimeSlot<lifecycle::durable::LifecycleDurableLocalRuntime>;
struct ClosedRuntimeSlot {};

// Cache, Durable or Closed.
using StorageRuntimeSlot =
    std::variant<std::unique_ptr<CacheRuntimeSlot>, std::unique_ptr<DurableRuntimeSlot>, ClosedRuntimeSlot>;

// The operation families that a closed runtime refuses, each with its own reason.
enum class RuntimeOperation : uint8_t { Read, Commit, BranchOperation, Maintenance };
// "read requires an open runtime", "commit requires an open runtime",
// "branch operation requires an open runtime", "maintenance requires an open runtime".
std::string_view requires_open_runtime_reason(RuntimeOperation operation);

struct StorageOpened;
struct StorageMaintenanceRequest;
struct MaintenanceSummary;

class StorageRuntime {
 public:
  // --- opening (storage_runtime_open.cc) ---
  // An in-memory database over a new, empty memory backend. Durable modes are
  // refused: a directory opens only through open_durable_local_owned_with_options.
  static ApiResult<StorageOpened> open(const StorageOpenOptions& options);
  // The in-memory open over `backend`, whose options were validated.
  static ApiResult<StorageOpened> open_cache_with_backend(const StorageOpenOptions& options, StorageBackend backend);
  // The runtime's current visible commit version under the runtime lock;
  // absent when it is 0 or the slot is closed.
  std::optional<core::CommitVersion> current_visible() const;

  // --- data reads (storage_runtime_read.cc): lock-free, on the published views ---
  ApiResult<std::optional<StorageReadRow>> read_point(PointReadRequest request) const;
  ApiResult<ScanReadOutcome> scan_range(ScanReadRequest request) const;
  ApiResult<ScanReadOutcome> scan_prefix(PrefixScanReadRequest request) const;
  ApiResult<ScanReadOutcome> read_history(HistoryReadRequest request) const;

  // --- timeline queries (storage_runtime_timeline.cc) ---
  // A view captured under the runtime lock; everything else runs on it unlocked.
  ApiResult<branch::BranchReadView> read_view_for_branch(const core::BranchId& branch_id) const;
  ApiResult<storage::commit::CommitTimelineView> timeline_view(const core::BranchId& branch_id) const;
  ApiResult<StorageTimelineBounds> timeline_bounds(const core::BranchId& branch_id) const;
  ApiResult<std::vector<std::optional<uint64_t>>> commit_instants(std::span<const uint64_t> versions,
                                                                  const core::BranchId& branch_id) const;
  ApiResult<WallClockResolution> resolve_wall_clock(const core::BranchId& branch_id, uint64_t instant) const;

  // --- branch actions (storage_runtime_branch.cc) ---
  ApiResult<StorageBranchActionResult> branch(const StorageBranchRequest& request) const;
  // Deleted branches are found too.
  ApiResult<StorageBranchDescriptor> describe_branch(const core::BranchId& branch_id) const;
  ApiResult<std::vector<StorageBranchDescriptor>> list_branches(bool include_deleted) const;
  ApiResult<uint64_t> current_branch_version(const core::BranchId& branch_id) const;
  ApiResult<StorageBranchActionResult> fork_branch_at_version(const StorageBranchRequest& request,
                                                              const core::BranchId& source_branch_id,
                                                              uint64_t fork_version,
                                                              std::optional<uint64_t> fork_timestamp) const;
  ApiResult<void> require_retained_version_watermark(const core::BranchId& branch_id, uint64_t version) const;
  ApiResult<void> require_fork_version_within_retained_floor(const core::BranchId& branch_id,
                                                             uint64_t version) const;

  StorageRuntime(StorageRuntimeSlot slot, StorageOpenReport open_report, StorageRecoveryDiagnostics diagnostics);
  // Only before the runtime is shared.
  StorageRuntime(StorageRuntime&& other) noexcept;
  StorageRuntime& operator=(StorageRuntime&&) = delete;
  StorageRuntime(const StorageRuntime&) = delete;
  StorageRuntime& operator=(const StorageRuntime&) = delete;
  // Drops an open slot: its controller is shut down within 250 ms.
  ~StorageRuntime();

  const StorageRuntimeSlot& slot() const { return slot_; }
  // For close, which holds the runtime exclusively.
  StorageRuntimeSlot& slot() { return slot_; }
  bool is_open() const { return !std::holds_alternative<ClosedRuntimeSlot>(slot_); }
  // Null unless the slot is of that kind.
  const CacheRuntimeSlot* cache_slot() const;
  const DurableRuntimeSlot* durable_slot() const;

  // InvalidRuntimeState with the operation's reason when the slot is Closed.
  ApiResult<void> require_open(RuntimeOperation operation) const;

  const StorageOpenReport& open_report() const { return open_report_; }
  const StorageRecoveryDiagnostics& diagnostics() const { return diagnostics_; }
  // Absent until a close succeeds.
  const std::optional<StorageCloseReport>& close_report() const { return close_report_; }

  // The highest commit timestamp this object has seen; 0 at open.
  std::atomic<uint64_t>& last_commit_timestamp() { return last_commit_timestamp_; }
  const std::atomic<uint64_t>& last_commit_timestamp() const { return last_commit_timestamp_; }

  // --- commits (storage_runtime_commit.cc) ---
  // Any number of threads may commit at once.

  // Commits at the next source time: one past the highest commit timestamp
  // seen, raised by the allocator to its monotonic floor.
  ApiResult<CommitSummary> commit(const api::commit::CommitBatch& batch);
  // Commits at exactly `timestamp`; refused below the monotonic floor.
  ApiResult<CommitSummary> commit_at(const api::commit::CommitBatch& batch, core::Timestamp timestamp);
  // Both of the above: source time, durability check, mapping, dispatch, the
  // retry under storage pressure, the post-commit back-pressure, the summary.
  ApiResult<CommitSummary> execute_commit(const api::commit::CommitBatch& batch,
                                          std::optional<core::Timestamp> timestamp);

  // Back-pressure probes: each takes the runtime lock briefly; a closed slot
  // or a failed measurement gives the empty answer.
  bool current_wal_growth_exceeds_hard_cap() const;
  std::optional<CommitPressureSnapshot> background_pressure_snapshot_for_branch(const core::BranchId& branch_id) const;
  std::optional<CommitLifecycleWork> background_lifecycle_work_for_current_runtime() const;
  std::optional<CommitWalGrowthSnapshot> background_wal_growth_snapshot_for_current_runtime() const;

  // --- explicit maintenance (storage_runtime_maintenance.cc) ---
  // Validates the request and runs it to its end on the calling thread, each
  // lifecycle step under the runtime lock. A refusal of the in-memory runtime
  // and a deferral are summaries with status Deferred; argument, state and
  // lifecycle errors are errors.
  ApiResult<MaintenanceSummary> maintenance(const StorageMaintenanceRequest& request) const;

  // --- close (storage_runtime_close.cc) ---
  // The caller holds the runtime exclusively. Stops background work, closes
  // the lifecycle runtime under the runtime lock and turns the slot Closed. A
  // failed close leaves the runtime open for another attempt; a close of a
  // closed runtime returns the first close's report marked already closed.
  ApiResult<StorageCloseReport> close();
  ApiResult<StorageCloseReport> close_with_options(const StorageCloseOptions& options);

  // The last step of a successful close: the slot becomes Closed (dropping it)
  // and the diagnostics and close report are replaced.
  void mark_closed(StorageRecoveryDiagnostics diagnostics, StorageCloseReport close_report);

 private:
  // The open slot as the commit entry sees it; null when closed.
  std::unique_ptr<CommitDispatchTarget> commit_target() const;

  StorageRuntimeSlot slot_;
  StorageOpenReport open_report_;
  StorageRecoveryDiagnostics diagnostics_;
  std::optional<StorageCloseReport> close_report_;
  std::atomic<uint64_t> last_commit_timestamp_{0};
};

// What an open returns: the runtime and a copy of its open report.
struct StorageOpened {
  StorageRuntime runtime;
  StorageOpenReport report;
};

// The durable open of a local directory (the engine's one way to open a
// database on disk). Everything built before a failure is released.
ApiResult<StorageOpened> open_durable_local_owned_with_options(std::string path, const StorageOpenOptions& options);

// The diagnostics the runtime reports for a lifecycle recovery health.
StorageRecoveryDiagnostics map_diagnostics_recovery(const lifecycle::RecoveryHealth& health);

}  // namespace morvex::storage::api
