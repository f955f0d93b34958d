// CacheMemory: what the in-memory runtime measures: the memory its branches
// hold (the ledger's runtime memory figure, which the commit budget gate
// reads) and a branch's storage facts. An in-memory database keeps its
// maintenance to explicit requests and inline flushes, so its branch pressure
// reports the measured facts only: never a task, a score or a severity, and
// write admission therefore always lets a commit through.
//
// Reads the runtime (no lifecycle state check); the memory figure goes into
// the ledger, which shares it with its holders. Members are in
// cache_runtime_memory.cc.
#pragma once

#include <cstdint>

#include "core/branch.h"
#include "storage/branch/branch_local_state.h"
#include "storage/lifecycle/budget/storage_pressure.h"

namespace morvex::storage::lifecycle {

class LifecycleCacheRuntime;

class CacheMemory {
 public:
  explicit CacheMemory(const LifecycleCacheRuntime& runtime) : runtime_(runtime) {}

  // The branch's measured storage facts: task none, permille 0, severity and
  // reason None. A branch without readable state reports zero facts.
  LifecycleStoragePressure storage_pressure_for_branch(const core::BranchId& branch_id) const;
  // The same measurement written over `into`, one kept from an earlier commit.
  void refresh_storage_pressure_for_branch(const core::BranchId& branch_id, LifecycleStoragePressure& into) const;
  // The measurement over `into`, from a state the caller has found.
  void measure_storage_pressure(const branch::BranchLocalState& state, LifecycleStoragePressure& into) const;
  // Active + frozen + own-table bytes of every live branch, saturating.
  uint64_t measured_runtime_memory() const;
  // That figure into the ledger.
  void refresh_runtime_memory_total() const;

 private:
  const LifecycleCacheRuntime& runtime_;
};

}  // namespace morvex::storage::lifecycle
