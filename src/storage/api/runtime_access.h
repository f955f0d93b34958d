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
#include <type_traits>
#include <utility>

#include "storage/api/storage_runtime.h"
#include "storage/branch/branch_read_view.h"
#include "storage/branch/branch_snapshot_publisher.h"
#include "storage/lifecycle/cache_runtime.h"

namespace morvex::storage::api::detail {

// Holds the slot's runtime lock for one step; counts itself among the
// foreground waiters only while it waits for the lock.
template <class Runtime>
class LockedRuntime {
 public:
  explicit LockedRuntime(const RuntimeSlot<Runtime>& slot) : guarded_(*slot.runtime()) {
    const ForegroundWaiters& waiters = slot.foreground_waiters();
    if (waiters) waiters->fetch_add(1, std::memory_order_acq_rel);
    lock_ = std::unique_lock(guarded_.mutex);
    if (waiters) waiters->fetch_sub(1, std::memory_order_acq_rel);
  }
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
  if (const CacheRuntimeSlot* slot = storage.cache_slot(); slot != nullptr && slot->runtime() != nullptr) {
    LockedRuntime locked(*slot);
    return step(locked.runtime());
  }
  return std::unexpected(StorageApiError::invalid_runtime_state(requires_open_runtime_reason(operation)));
}

// The read handles of the open slot; null when the slot is closed.
inline const RuntimeReadHandles* read_handles(const StorageRuntime& storage) {
  if (const CacheRuntimeSlot* slot = storage.cache_slot()) return &slot->read_handles();
  if (const DurableRuntimeSlot* slot = storage.durable_slot()) return &slot->read_handles();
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
