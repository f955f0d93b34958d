// How the runtime object's operations reach what its slot holds: a step run
// on the lifecycle runtime under the runtime lock (counted as a foreground
// waiter while it waits, so a drain round yields to it), and the lock-free
// pair the data reads start from (the published visible version, then the
// branch's published view).
//
// Internal to the storage API's .cc files; callable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "storage/api/foreground_lock.h"
#include "storage/api/storage_runtime.h"
#include "storage/api/storage_runtime_state.h"
#include "storage/branch/branch_local_state.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/lifecycle/cache/cache_runtime.h"
#include "storage/lifecycle/durable/branch_operations.h"
#include "storage/lifecycle/durable/runtime.h"

namespace morvex::storage::api::detail {

// Holds the slot's runtime lock for one step; counts itself among the
// foreground waiters only while it waits for the lock.
template <class Runtime>
class LockedRuntime {
 public:
  explicit LockedRuntime(const RuntimeSlot<Runtime>& slot)
      : guarded_(*slot.runtime()),
        lock_(slot.foreground_waiters() ? lock_as_foreground(guarded_.mutex, *slot.foreground_waiters())
                                        : std::unique_lock(guarded_.mutex)) {}
  Runtime& runtime() { return guarded_.runtime; }

 private:
  GuardedRuntime<Runtime>& guarded_;
  std::unique_lock<std::mutex> lock_;
};

// `step(runtime)` under the runtime lock of whichever runtime the slot holds;
// InvalidRuntimeState with the operation's reason when the slot is closed.
// The step is generic over the runtime kind and returns an ApiResult.
template <class Step>
auto with_locked_runtime(const StorageRuntime& storage, RuntimeOperation operation, Step&& step)
    -> std::invoke_result_t<Step&, lifecycle::LifecycleCacheRuntime&> {
  if (const CacheRuntimeSlot* slot = storage.state().cache_slot(); slot != nullptr && slot->runtime() != nullptr) {
    LockedRuntime locked(*slot);
    return step(locked.runtime());
  }
  if (const DurableRuntimeSlot* slot = storage.state().durable_slot(); slot != nullptr && slot->runtime() != nullptr) {
    LockedRuntime locked(*slot);
    return step(locked.runtime());
  }
  return std::unexpected(StorageApiError::invalid_runtime_state(requires_open_runtime_reason(operation)));
}

// The same lifecycle steps under the names each runtime kind gives them; all
// run with the runtime lock held.
using CacheRuntime = lifecycle::LifecycleCacheRuntime;
using DurableRuntime = lifecycle::durable::LifecycleDurableLocalRuntime;

inline const lifecycle::LifecycleBranchCatalog& catalog_of(const CacheRuntime& runtime) { return runtime.catalog(); }
inline const lifecycle::LifecycleBranchCatalog& catalog_of(const DurableRuntime& runtime) {
  return runtime.branch_catalog();
}
inline core::CommitVersion visible_of(const CacheRuntime& runtime) { return runtime.visible_tracker().visible(); }
inline core::CommitVersion visible_of(const DurableRuntime& runtime) { return runtime.commit_parts().visible.visible(); }

// A branch's head version straight from its live state: what a read view
// captured under the same lock would report as its highest commit version,
// with the same checks and errors (closed lifecycle, unknown or deleted
// branch, inconsistent facts), but without copying a single source list.
// The engine's memos ask this on every write.
inline lifecycle::LifecycleResult<std::optional<core::CommitVersion>> head_version_of(
    const CacheRuntime& runtime, const core::BranchId& branch_id) {
  MORVEX_TRY(runtime.lifecycle_state().require(lifecycle::LifecycleState::Open));
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, runtime.catalog().branch_state(branch_id));
  auto facts = state->facts();
  if (!facts) return std::unexpected(lifecycle::cache::branch_error(std::move(facts).error()));
  return facts->max_commit_version;
}
inline lifecycle::LifecycleResult<std::optional<core::CommitVersion>> head_version_of(
    const DurableRuntime& runtime, const core::BranchId& branch_id) {
  MORVEX_TRY(runtime.lifecycle_state().require(lifecycle::LifecycleState::Open));
  MORVEX_ASSIGN_OR_RETURN(const branch::BranchLocalState* state, runtime.branch_catalog().branch_state(branch_id));
  auto facts = state->facts();
  if (!facts) {
    return std::unexpected(lifecycle::LifecycleError::lower_layer_with(
        lifecycle::LifecycleLowerLayer::BranchRuntime, "branch runtime failed", std::move(facts).error()));
  }
  return facts->max_commit_version;
}

inline lifecycle::LifecycleResult<lifecycle::LifecycleBranchCreated> create_branch(
    CacheRuntime& runtime, const core::BranchId& branch_id, uint64_t generation,
    std::optional<core::CommitVersion> created_at) {
  return runtime.create_branch(branch_id, generation, created_at);
}
inline lifecycle::LifecycleResult<lifecycle::LifecycleBranchCreated> create_branch(
    DurableRuntime& runtime, const core::BranchId& branch_id, uint64_t generation,
    std::optional<core::CommitVersion> created_at) {
  return runtime.branch_operations().create_branch(branch_id, generation, created_at);
}
inline lifecycle::LifecycleResult<lifecycle::LifecycleBranchRemoval> clear_branch(CacheRuntime& runtime,
                                                                                 const core::BranchId& branch_id,
                                                                                 uint64_t expected_generation) {
  return runtime.clear_branch(branch_id, expected_generation);
}
inline lifecycle::LifecycleResult<lifecycle::LifecycleBranchRemoval> clear_branch(DurableRuntime& runtime,
                                                                                 const core::BranchId& branch_id,
                                                                                 uint64_t expected_generation) {
  return runtime.branch_operations().clear_branch(branch_id, expected_generation);
}
inline lifecycle::LifecycleResult<lifecycle::LifecycleBranchRemoval> delete_branch(
    CacheRuntime& runtime, const core::BranchId& branch_id, uint64_t expected_generation,
    std::optional<core::CommitVersion> deleted_at) {
  return runtime.delete_branch(branch_id, expected_generation, deleted_at);
}
inline lifecycle::LifecycleResult<lifecycle::LifecycleBranchRemoval> delete_branch(
    DurableRuntime& runtime, const core::BranchId& branch_id, uint64_t expected_generation,
    std::optional<core::CommitVersion> deleted_at) {
  return runtime.branch_operations().delete_branch(branch_id, expected_generation, deleted_at);
}
inline lifecycle::LifecycleResult<lifecycle::LifecycleForkOutcome> fork_at_retained_version(
    CacheRuntime& runtime, const core::BranchId& source, const core::BranchId& child, uint64_t child_generation,
    core::CommitVersion fork_version, core::CommitVersion retained_floor,
    std::optional<core::CommitVersion> created_at) {
  return runtime.fork_at_retained_version(source, child, child_generation, fork_version, retained_floor, created_at);
}
inline lifecycle::LifecycleResult<lifecycle::LifecycleForkOutcome> fork_at_retained_version(
    DurableRuntime& runtime, const core::BranchId& source, const core::BranchId& child, uint64_t child_generation,
    core::CommitVersion fork_version, core::CommitVersion retained_floor,
    std::optional<core::CommitVersion> created_at) {
  return runtime.branch_operations().fork_at_retained_version(source, child, child_generation, fork_version,
                                                              retained_floor, created_at);
}

// The read handles of the open slot; null when the slot is closed.
inline const RuntimeReadHandles* read_handles(const StorageRuntime& storage) {
  if (const CacheRuntimeSlot* slot = storage.state().cache_slot()) return &slot->read_handles();
  if (const DurableRuntimeSlot* slot = storage.state().durable_slot()) return &slot->read_handles();
  return nullptr;
}

// What one read works on: the visible version loaded first, then the view.
struct PublishedRead {
  core::CommitVersion visible;
  branch::SharedBranchReadView view;
};

// InvalidRuntimeState "read requires an open runtime" for a closed slot;
// BranchNotFound when the branch has no published view.
inline ApiResult<PublishedRead> open_published_read(const StorageRuntime& storage, const core::BranchId& branch_id) {
  const RuntimeReadHandles* handles = read_handles(storage);
  if (handles == nullptr || handles->published_visible_version == nullptr || handles->branch_views == nullptr) {
    return std::unexpected(
        StorageApiError::invalid_runtime_state(requires_open_runtime_reason(RuntimeOperation::Read)));
  }
  // Visible version first: a view published after this load may hold rows of
  // a later commit, and the read is capped at this version so never shows them.
  const uint64_t visible = handles->published_visible_version->load(std::memory_order_acquire);
  branch::SharedBranchReadView view = branch::load_from_registry(*handles->branch_views, branch_id);
  if (view == nullptr) return std::unexpected(StorageApiError::branch_not_found(branch_id));
  return PublishedRead{core::CommitVersion(visible), std::move(view)};
}

}  // namespace morvex::storage::api::detail
