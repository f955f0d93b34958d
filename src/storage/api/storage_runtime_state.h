// StorageRuntimeState: what a StorageRuntime holds behind its facade. The
// slot holds the open lifecycle runtime (in-memory or durable-local) until a
// close succeeds, then stays Closed for good; beside the slot sit the open
// report, the recovery diagnostics, the close report and the highest commit
// timestamp seen. The slot kinds, the commit entry's view of the open slot and
// the back-pressure probes live here too, for the storage API's own files
// (and white-box tests); callers of the storage engine see only
// storage_runtime.h.
//
// Threads: `last_commit_timestamp` is atomic; the lifecycle runtime is guarded
// by the runtime lock inside the slot; the slot, the diagnostics and the close
// report change only inside close, which the caller runs with exclusive access.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "core/branch.h"
#include "storage/api/commit_backpressure.h"
#include "storage/api/runtime_slot.h"
#include "storage/api/storage_open_report.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_records.h"

namespace morvex::storage::lifecycle {
class LifecycleCacheRuntime;
class RecoveryHealth;
namespace durable {
class LifecycleDurableLocalRuntime;
}
}  // namespace morvex::storage::lifecycle

namespace morvex::storage::api {

class CommitDispatchTarget;

using CacheRuntimeSlot = RuntimeSlot<lifecycle::LifecycleCacheRuntime>;
using DurableRuntimeSlot = RuntimeSlot<lifecycle::durable::LifecycleDurableLocalRuntime>;
struct ClosedRuntimeSlot {};

// Cache, Durable or Closed.
using StorageRuntimeSlot =
    std::variant<std::unique_ptr<CacheRuntimeSlot>, std::unique_ptr<DurableRuntimeSlot>, ClosedRuntimeSlot>;

class StorageRuntimeState {
 public:
  StorageRuntimeState(StorageRuntimeSlot slot, StorageOpenReport open_report, StorageRecoveryDiagnostics diagnostics);
  // Hands the slot on; `other` is left Closed.
  StorageRuntimeState(StorageRuntimeState&& other) noexcept;
  StorageRuntimeState& operator=(StorageRuntimeState&&) = delete;
  StorageRuntimeState(const StorageRuntimeState&) = delete;
  StorageRuntimeState& operator=(const StorageRuntimeState&) = delete;
  // Drops an open slot: its background work is stopped and joined first, so
  // a durable directory's writer lock is free once this returns.
  ~StorageRuntimeState();

  bool is_open() const { return !std::holds_alternative<ClosedRuntimeSlot>(slot_); }
  // Null unless the slot is of that kind.
  const CacheRuntimeSlot* cache_slot() const;
  const DurableRuntimeSlot* durable_slot() const;

  const StorageOpenReport& open_report() const { return open_report_; }
  const StorageRecoveryDiagnostics& diagnostics() const { return diagnostics_; }
  // Absent until a close succeeds.
  const std::optional<StorageCloseReport>& close_report() const { return close_report_; }

  // The highest commit timestamp the runtime has seen; 0 at open.
  std::atomic<uint64_t>& last_commit_timestamp() { return last_commit_timestamp_; }
  const std::atomic<uint64_t>& last_commit_timestamp() const { return last_commit_timestamp_; }

  // The last step of a successful close: the slot becomes Closed (dropping it)
  // and the diagnostics and close report are replaced.
  void mark_closed(StorageRecoveryDiagnostics diagnostics, StorageCloseReport close_report);

  // The open slot as the commit entry sees it; null when closed. Made once
  // with the slot (a target holds no per-commit state, so every committer
  // shares it) and dropped with it.
  CommitDispatchTarget* commit_target() const { return commit_target_.get(); }

  // Back-pressure probes: each takes the runtime lock briefly; a closed slot
  // or a failed measurement gives the empty answer.
  bool current_wal_growth_exceeds_hard_cap() const;
  std::optional<CommitPressureSnapshot> background_pressure_snapshot_for_branch(const core::BranchId& branch_id) const;
  std::optional<CommitLifecycleWork> background_lifecycle_work_for_current_runtime() const;
  std::optional<CommitWalGrowthSnapshot> background_wal_growth_snapshot_for_current_runtime() const;

 private:
  StorageRuntimeSlot slot_;
  // Refers into the slot, so it is declared after it and dropped before it.
  std::unique_ptr<CommitDispatchTarget> commit_target_;
  StorageOpenReport open_report_;
  StorageRecoveryDiagnostics diagnostics_;
  std::optional<StorageCloseReport> close_report_;
  std::atomic<uint64_t> last_commit_timestamp_{0};
};

// The diagnostics the runtime reports for a lifecycle recovery health.
StorageRecoveryDiagnostics map_diagnostics_recovery(const lifecycle::RecoveryHealth& health);

}  // namespace morvex::storage::api
