// The runtime state's slot checks, move and close bookkeeping, the commit
// entry's view of the open slot and the back-pressure probes over it.
#include "storage/api/storage_runtime_state.h"

#include <utility>

#include "storage/api/slot_commit_targets.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api {

namespace {

// The slot objects live behind their own pointers, so a target made here
// stays valid when the state (and with it the slot's pointer) moves.
std::unique_ptr<CommitDispatchTarget> target_for(const StorageRuntimeSlot& slot) {
  // The second test matters because a variant can hold this alternative with a null pointer; such
  // a slot falls through to the null target instead of being dereferenced.
  if (const auto* cache = std::get_if<std::unique_ptr<CacheRuntimeSlot>>(&slot); cache && *cache)
    return cache_commit_target(**cache);
  if (const auto* durable = std::get_if<std::unique_ptr<DurableRuntimeSlot>>(&slot); durable && *durable)
    return durable_commit_target(**durable);
  return nullptr;
}

}  // namespace

// Members initialize in declaration order, so slot_ is filled before target_for reads it. The
// target is built from slot_, not from the parameter, which has been moved from by then.
StorageRuntimeState::StorageRuntimeState(StorageRuntimeSlot slot, StorageOpenReport open_report,
                                         StorageRecoveryDiagnostics diagnostics)
    : slot_(std::move(slot)),
      commit_target_(target_for(slot_)),
      open_report_(std::move(open_report)),
      diagnostics_(std::move(diagnostics)) {}

// The exchange is needed because a plain variant move would leave `other` on its old alternative
// with a null pointer, and is_open() would still answer true there. The target moves along
// unchanged, as the slot object it refers to keeps its address. An atomic cannot be moved, so its
// value is loaded and stored anew.
StorageRuntimeState::StorageRuntimeState(StorageRuntimeState&& other) noexcept
    : slot_(std::exchange(other.slot_, ClosedRuntimeSlot{})),
      commit_target_(std::move(other.commit_target_)),
      open_report_(std::move(other.open_report_)),
      diagnostics_(std::move(other.diagnostics_)),
      close_report_(std::move(other.close_report_)),
      last_commit_timestamp_(other.last_commit_timestamp_.load()) {}

// Defaulted here because the header only forward declares the target and runtime types, and
// deleting through unique_ptr needs them complete.
StorageRuntimeState::~StorageRuntimeState() = default;

const CacheRuntimeSlot* StorageRuntimeState::cache_slot() const {
  const auto* slot = std::get_if<std::unique_ptr<CacheRuntimeSlot>>(&slot_);
  // The pointer is borrowed: the state keeps ownership, and mark_closed destroys the object behind
  // it.
  return slot != nullptr ? slot->get() : nullptr;
}

const DurableRuntimeSlot* StorageRuntimeState::durable_slot() const {
  const auto* slot = std::get_if<std::unique_ptr<DurableRuntimeSlot>>(&slot_);
  return slot != nullptr ? slot->get() : nullptr;
}

void StorageRuntimeState::mark_closed(StorageRecoveryDiagnostics diagnostics, StorageCloseReport close_report) {
  // The target goes first because it refers into the slot object, which the next assignment
  // destroys.
  commit_target_.reset();
  slot_ = ClosedRuntimeSlot{};
  diagnostics_ = std::move(diagnostics);
  close_report_ = std::move(close_report);
}

bool StorageRuntimeState::current_wal_growth_exceeds_hard_cap() const {
  CommitDispatchTarget* target = commit_target();
  // A closed state answers false, the same as growth within the cap.
  return target && target->wal_growth_exceeds_hard_cap();
}

std::optional<CommitPressureSnapshot> StorageRuntimeState::background_pressure_snapshot_for_branch(
    const core::BranchId& branch_id) const {
  // This raw pointer does not keep the target alive, so a probe must not overlap mark_closed.
  CommitDispatchTarget* target = commit_target();
  return target ? target->pressure_snapshot(branch_id) : std::nullopt;
}

std::optional<CommitLifecycleWork> StorageRuntimeState::background_lifecycle_work_for_current_runtime() const {
  CommitDispatchTarget* target = commit_target();
  return target ? target->lifecycle_work() : std::nullopt;
}

std::optional<CommitWalGrowthSnapshot> StorageRuntimeState::background_wal_growth_snapshot_for_current_runtime() const {
  CommitDispatchTarget* target = commit_target();
  return target ? target->wal_growth_snapshot() : std::nullopt;
}

}  // namespace morvex::storage::api
