// The runtime state's slot checks, move and close bookkeeping, the commit
// entry's view of the open slot and the back-pressure probes over it.
#include "storage/api/storage_runtime_state.h"

#include <utility>

#include "storage/api/commit_dispatch_targets.h"

namespace morvex::storage::api {

StorageRuntimeState::StorageRuntimeState(StorageRuntimeSlot slot, StorageOpenReport open_report,
                                         StorageRecoveryDiagnostics diagnostics)
    : slot_(std::move(slot)), open_report_(std::move(open_report)), diagnostics_(std::move(diagnostics)) {}

StorageRuntimeState::StorageRuntimeState(StorageRuntimeState&& other) noexcept
    : slot_(std::exchange(other.slot_, ClosedRuntimeSlot{})),
      open_report_(std::move(other.open_report_)),
      diagnostics_(std::move(other.diagnostics_)),
      close_report_(std::move(other.close_report_)),
      last_commit_timestamp_(other.last_commit_timestamp_.load()) {}

StorageRuntimeState::~StorageRuntimeState() = default;

const CacheRuntimeSlot* StorageRuntimeState::cache_slot() const {
  const auto* slot = std::get_if<std::unique_ptr<CacheRuntimeSlot>>(&slot_);
  return slot != nullptr ? slot->get() : nullptr;
}

const DurableRuntimeSlot* StorageRuntimeState::durable_slot() const {
  const auto* slot = std::get_if<std::unique_ptr<DurableRuntimeSlot>>(&slot_);
  return slot != nullptr ? slot->get() : nullptr;
}

void StorageRuntimeState::mark_closed(StorageRecoveryDiagnostics diagnostics, StorageCloseReport close_report) {
  slot_ = ClosedRuntimeSlot{};
  diagnostics_ = std::move(diagnostics);
  close_report_ = std::move(close_report);
}

std::unique_ptr<CommitDispatchTarget> StorageRuntimeState::commit_target() const {
  if (const CacheRuntimeSlot* cache = cache_slot()) return cache_commit_target(*cache);
  if (const DurableRuntimeSlot* durable = durable_slot()) return durable_commit_target(*durable);
  return nullptr;
}

bool StorageRuntimeState::current_wal_growth_exceeds_hard_cap() const {
  auto target = commit_target();
  return target && target->wal_growth_exceeds_hard_cap();
}

std::optional<CommitPressureSnapshot> StorageRuntimeState::background_pressure_snapshot_for_branch(
    const core::BranchId& branch_id) const {
  auto target = commit_target();
  return target ? target->pressure_snapshot(branch_id) : std::nullopt;
}

std::optional<CommitLifecycleWork> StorageRuntimeState::background_lifecycle_work_for_current_runtime() const {
  auto target = commit_target();
  return target ? target->lifecycle_work() : std::nullopt;
}

std::optional<CommitWalGrowthSnapshot> StorageRuntimeState::background_wal_growth_snapshot_for_current_runtime() const {
  auto target = commit_target();
  return target ? target->wal_growth_snapshot() : std::nullopt;
}

}  // namespace morvex::storage::api
