// CacheViews: the views the in-memory runtime publishes for its lock-free
// readers, one per live branch, through the runtime's snapshot publisher. A
// publication that cannot capture leaves the previous view in place, so
// readers always find a consistent (if older) view of every live branch.
//
// Borrows the runtime for as long as it lives, under the runtime mutex; the
// publisher's registry is swapped atomically for the readers. Members are in
// cache_runtime_views.cc.
#pragma once

#include <cstdint>

#include "core/branch.h"
#include "storage/lifecycle/lifecycle_error.h"

namespace morvex::storage::lifecycle {

class LifecycleCacheRuntime;

class CacheViews {
 public:
  explicit CacheViews(LifecycleCacheRuntime& runtime) : runtime_(runtime) {}

  // Failures leave the previously published view in place.
  void publish_branch_snapshot(const core::BranchId& branch_id);
  void republish_all_branch_snapshots();
  // Republishes when the frozen memtable count moved away from `frozen_before`.
  LifecycleResult<bool> republish_branch_snapshot_after_rotation(const core::BranchId& branch_id,
                                                                 uint64_t frozen_before);

 private:
  LifecycleCacheRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle
